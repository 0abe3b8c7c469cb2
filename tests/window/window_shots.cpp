// lumivane-window-shots DIR: shows the installer window on demo operations and saves PNGs of
// the screen at its main moments (start, release ready, module checked, confirmation, result,
// help). Run under a virtual display by scripts/screenshot.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <deque>
#include <iostream>
#include <functional>
#include <thread>

#include "app/app.h"
#include "fake_operations.h"

namespace {

using namespace lumivane;
using namespace std::chrono_literals;

void pause(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

std::shared_ptr<testing::FakeState> demo_state() {
    auto state = std::make_shared<testing::FakeState>();
    state->ports = {{"/dev/ttyUSB0", "CP2102N USB to UART Bridge Controller"},
                    {"rfc2217://127.0.0.1:4000", "network serial port (RFC 2217)"}};
    state->during_fetch = [](const Emit& emit) {
        const char* files[] = {"release.json", "flash_args.json", "bootloader.bin", "partitions.bin",
                               "ota_data_initial.bin", "firmware.bin"};
        int index = 1;
        for (const char* file : files) {
            emit("stage", "Загрузка 2.6.3: " + std::string(file) + " (" + std::to_string(index) + "/6)");
            for (int p = 0; p <= 100; p += 25) {
                emit("progress", static_cast<double>(p));
                pause(25ms);
            }
            ++index;
        }
        emit("stage", std::string("Последняя версия 2.6.3 загружена и проверена"));
    };
    state->during_check = [](const Emit&) {
        std::cout << "Connecting....\nChip is ESP32-D0WD-V3 (revision v3.1)\n";
        pause(300ms);
    };
    state->during_install = [](const Emit& emit) {
        emit("device", Device{"ESP32-D0WD-V3 (revision v3.1)", "0A:1B:2C:3D:4E:05", 4194304});
        for (const char* stage : {"Чтение flash перед записью", "Запись четырёх образов",
                                  "Проверка содержимого flash"}) {
            emit("stage", std::string(stage));
            for (int p = 0; p <= 100; p += 10) {
                emit("progress", static_cast<double>(p));
                pause(15ms);
            }
        }
        emit("stage", std::string("Перезапуск и проверка работы (до 45 секунд)"));
        emit("log", std::string("ESP32 Kestrahelm 2.6.3; reset reason: power-on\n"));
        emit("credentials", Credentials{{"ID", "ESP32000A1B2C"}});
        emit("log", std::string("ID: [скрыто; см. панель доступа]\n"));
        emit("credentials", Credentials{{"ID", "ESP32000A1B2C"}, {"AP", "k7Qm2xPa"}, {"Web", "v9Lr4Tz"}});
        emit("log", std::string("AP: [скрыто; см. панель доступа]\nWeb: [скрыто; см. панель доступа]\n"));
        pause(300ms);
    };
    state->install_result = {{"ESP32-D0WD-V3 (revision v3.1)", "0A:1B:2C:3D:4E:05", 4194304},
                             {true,
                              {{"ID", "ESP32000A1B2C"}, {"AP", "k7Qm2xPa"}, {"Web", "v9Lr4Tz"}},
                              "Запись, запуск и готовность сети подтверждены."}};
    return state;
}

struct Step {
    std::function<bool()> ready;
    std::function<void()> act;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: lumivane-window-shots DIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());
    qputenv("LOCALAPPDATA", QDir::tempPath().toUtf8());

    auto state = demo_state();
    QWidget root;
    auto* app = new App(&root, testing::fake_operations(state), /*check_updates=*/true);
    root.move(20, 20);
    root.show();

    const auto shot = [&](const char* name) {
        QApplication::processEvents();
        const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
        const QString path = out.filePath(name);
        std::printf("%s %s\n", screen.save(path) ? "saved" : "FAILED", qPrintable(path));
        std::fflush(stdout);
    };
    const auto modal_box = [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); };
    const auto answer = [](QMessageBox* box, QMessageBox::StandardButton which) {
        QTimer::singleShot(0, box, [box, which] { box->button(which)->click(); });
    };
    // Clicked from the event loop, so that a dialog the click opens never blocks the driver.
    const auto click = [](QAbstractButton* button) { QTimer::singleShot(0, button, [button] { button->click(); }); };
    const auto idle = [app] { return !app->busy() && app->pending_events() == 0; };
    bool failed_check_started = false;

    std::deque<Step> steps = {
        {[app] { return app->busy(); }, [&] { QTimer::singleShot(400, [&] { shot("01-start-checking.png"); }); }},
        {[app, idle] { return idle() && app->online_ready(); }, [&] { shot("02-release-ready.png"); }},
        {[] { return true; },
         [&] {
             app->widgets().port_box->setCurrentIndex(1);
             click(app->widgets().probe_button);
         }},
        {idle, [&] { shot("03-module-checked.png"); }},
        {[] { return true; }, [&] { click(app->widgets().install_button); }},
        {[&] { return modal_box() != nullptr; },
         [&] {
             shot("04-confirm-install.png");
             answer(modal_box(), QMessageBox::Ok);
         }},
        {[&] { return modal_box() && modal_box()->windowTitle() == "Установка завершена"; },
         [&] {
             shot("05-installed-dialog.png");
             answer(modal_box(), QMessageBox::Ok);
         }},
        {idle, [&] { shot("06-installed.png"); }},
        {[] { return true; }, [app] { QTimer::singleShot(0, app, [app] { app->help(); }); }},
        {[&] { return modal_box() != nullptr; },
         [&] {
             shot("07-help.png");
             answer(modal_box(), QMessageBox::Ok);
         }},
        {[&] { return modal_box() == nullptr; },
         [&] {
             state->check_failure = "Обнаружен ESP32-S3; нужен классический ESP32.";
             failed_check_started = true;
             click(app->widgets().probe_button);
         }},
        {[&] { return failed_check_started && modal_box() != nullptr; },
         [&] {
             shot("08-operation-error.png");
             answer(modal_box(), QMessageBox::Ok);
         }},
        {idle, [&] { application.quit(); }},
    };

    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (steps.empty() || !steps.front().ready()) return;
        Step step = std::move(steps.front());
        steps.pop_front();
        step.act();
    });
    driver.start(50);
    QTimer::singleShot(60000, &application, [&] {
        std::fprintf(stderr, "timed out with %zu steps left\n", steps.size());
        application.exit(1);
    });
    return application.exec();
}
