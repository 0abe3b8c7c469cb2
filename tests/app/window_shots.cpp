// lumivane-window-shots DIR: shows the installer window on the program's real operations and
// saves PNGs of the screen at its main moments: start-up with the release check, the release
// ready, a module checked, the installation question, an image being written, the result, the
// help, an operation error, a link lost while the start is watched, and on a port without
// modem lines the buttons the user is asked to press. The release comes over TLS from a local
// release site and the modules are virtual ones on loopback or on pseudo-terminals they make;
// no other local port is opened. Run under a virtual display by scripts/screenshot.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/operations.h"
#include "app/toolkit_language.h"
#include "common/option_reader.h"
#include "core/emit_logger.h"
#include "core/install.h"
#include "local_site_operations.h"
#include "kitgen/kit_builder.h"
#include "qt_support.h"
#include "release-site/site_server.h"
#include "release-site/site_tree.h"
#include "support/cuttable_port.h"
#include "updates/fetch.h"
#include "virtual-module/virtual_module.h"

namespace {

using namespace lumivane;

virtual_module::Options module_options(const std::string& chip) {
    virtual_module::Options options;
    options.listen_host = "127.0.0.1";
    options.listen_port = 0;
    options.chip = chip;
    return options;
}

struct Step {
    std::function<bool()> ready;
    std::function<void()> act;
};

const char* const USAGE =
    "usage: lumivane-window-shots DIR\n"
    "\n"
    "Shows the installer window on the program's real operations (a release from a local release\n"
    "site over TLS, virtual modules on loopback and on pseudo-terminals of their own; no other\n"
    "local port is opened) and saves PNGs of the screen into DIR at its main moments. It needs a\n"
    "display of 1280 x 900 or more: run it as\n"
    "scripts/screenshot DIR, which starts a virtual one (Xvfb).\n"
    "\n"
    "  DIR          the folder for the PNGs (created when missing)\n"
    "  -h, --help   this text\n";

// Without a display Qt's platform plugin would end the process with an abort.
bool display_missing() {
#if defined(__unix__) && !defined(__APPLE__)
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    return (platform.isEmpty() || platform.startsWith("xcb")) && qEnvironmentVariableIsEmpty("DISPLAY") &&
           qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
#else
    return false;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> operands;
    tools::OptionReader reader("lumivane-window-shots", USAGE);
    reader.operands(operands, 1, 1, "the folder DIR");
    if (const auto status = reader.read(argc, argv)) return *status;
    if (display_missing()) {
        std::fprintf(stderr,
                     "lumivane-window-shots: no display to show the window on (DISPLAY is not set); run it "
                     "under a virtual display: scripts/screenshot DIR, or xvfb-run -a -s \"-screen 0 "
                     "1280x900x24\" %s DIR\n",
                     argv[0]);
        return 1;
    }
    QApplication application(argc, argv);
    // As the installer does: the toolkit's own buttons in Russian.
    install_toolkit_translation(application);
    const QDir out(QString::fromStdString(operands.front()));
    QDir().mkpath(out.path());

    testing::TempDir folder;
    kitgen::write_site(kitgen::make_kit({.version = "2.6.3", .app_size = 0x40000}), folder.path() / "site");
    release_site::SiteTree tree(folder.path() / "site", {});
    release_site::SiteServer server(LUMIVANE_DEV_SERVER_CERT, LUMIVANE_DEV_SERVER_KEY,
                                    [&tree](const release_site::RequestSeen& request) { return tree.answer(request); });
    const std::uint16_t site_port = server.start("127.0.0.1", 0);
    virtual_module::VirtualModule classic(module_options("ESP32"));
    virtual_module::VirtualModule s3(module_options("ESP32-S3"));
    qputenv("LUMIVANE_RFC2217_PORTS", QByteArray::fromStdString(classic.url() + "," + s3.url()));
    qputenv("LOCALAPPDATA", QByteArray::fromStdString((folder.path() / "appdata").string()));
#ifndef _WIN32
    // Ports without modem lines: one whose chip never answers, so the buttons' instruction
    // stays up for the whole wait, and one whose user presses EN 2.5 s after the last command.
    virtual_module::VirtualModule no_answer({.pty = true, .unpowered = true});
    virtual_module::VirtualModule by_hand({.pty = true, .press_en_after = std::chrono::milliseconds(2500)});
    qputenv("LUMIVANE_PTY_PORTS", QByteArray::fromStdString(no_answer.url() + "," + by_hand.url()));
#endif

    // The next installation loses its link once the started firmware has shown its credentials.
    std::atomic<bool> cut_next_install{false};
    Operations operations = testing::operations_with_local_site(site_port);
    operations.install = [&cut_next_install](const Release& release, const std::string& port, std::uint32_t baud,
                                             bool replace, const std::filesystem::path& backups, const Emit& emit) {
        if (!cut_next_install) return install(release, port, baud, replace, backups, emit);
        auto cut = std::make_shared<std::atomic<bool>>(false);
        testing::CuttableBootloader bootloader(cut, std::make_shared<EmitLogger>(emit));
        InstallOptions options;
        options.commands = &bootloader;
        const Emit cutting = [cut, emit](OperationEvent event) {
            const bool credentials = std::holds_alternative<events::Credentials>(event);
            emit(std::move(event));
            if (credentials) *cut = true;
        };
        return install(release, port, baud, replace, backups, cutting, options);
    };

    QWidget root;
    auto* app = new App(&root, operations, /*check_updates=*/true);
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
    const auto click = [](QAbstractButton* button) {
        QTimer::singleShot(0, button, [button] { button->click(); });
    };
    const auto choose = [app](const std::string& url) {
        QComboBox* ports = app->widgets().port_box;
        ports->setCurrentIndex(ports->findText(QString::fromStdString(url), Qt::MatchStartsWith));
    };
    const auto idle = [app] { return !app->busy() && app->pending_events() == 0; };
    const auto titled = [&](const char* title) { return modal_box() && modal_box()->windowTitle() == title; };
    bool failing_check = false;

    std::deque<Step> steps = {
        {[app] { return app->busy(); }, [&] { shot("01-start-checking.png"); }},
        {[app, idle] { return idle() && app->online_ready(); }, [&] { shot("02-release-ready.png"); }},
        {[] { return true; },
         [&] {
             choose(classic.url());
             click(app->widgets().probe_button);
         }},
        {idle, [&] { shot("03-module-checked.png"); }},
        {[] { return true; }, [&] { click(app->widgets().install_button); }},
        {[&] { return modal_box() != nullptr; },
         [&] {
             shot("04-confirm-install.png");
             answer(modal_box(), QMessageBox::Ok);
         }},
        // The bar names the image it fills; a fast module may finish before the driver looks.
        {[&] { return !app->progress_text().isEmpty() || titled("Установка завершена"); },
         [&] {
             if (!app->progress_text().isEmpty()) shot("04a-writing-an-image.png");
         }},
        {[&] { return modal_box() && modal_box()->windowTitle() != "Установка через USB"; },
         [&] {
             shot("05-install-result-dialog.png");
             answer(modal_box(), QMessageBox::Ok);
         }},
        {idle, [&] { shot("06-installed.png"); }},
        {[] { return true; }, [app] { QTimer::singleShot(0, app, [app] { app->help(); }); }},
        {[&] { return modal_box() != nullptr; },
         [&] {
             shot("07-help.png");
             answer(modal_box(), QMessageBox::Ok);
         }},
        {[&] { return modal_box() == nullptr && idle(); },
         [&] {
             choose(s3.url());
             failing_check = true;
             click(app->widgets().probe_button);
         }},
        {[&] { return failing_check && modal_box() != nullptr; },
         [&] {
             shot("08-operation-error.png");
             answer(modal_box(), QMessageBox::Ok);
         }},
        // The module holds the firmware now: the installation needs the permission, and this one
        // loses its link while the start is watched.
        {[&] { return modal_box() == nullptr && idle(); },
         [&] {
             choose(classic.url());
             app->widgets().replace_box->setChecked(true);
             cut_next_install = true;
             click(app->widgets().install_button);
         }},
        {[&] { return titled("Установка через USB"); }, [&] { answer(modal_box(), QMessageBox::Ok); }},
        {[&] { return titled("Запуск не подтверждён"); },
         [&] {
             shot("09-link-lost-while-watching-dialog.png");
             answer(modal_box(), QMessageBox::Ok);
         }},
        {[&] { return modal_box() == nullptr && idle(); },
         [&] {
             shot("10-link-lost-while-watching.png");
             cut_next_install = false;
#ifdef _WIN32
             application.quit();
#else
             choose(no_answer.url());
             click(app->widgets().probe_button);
#endif
         }},
#ifndef _WIN32
        {[app] { return app->prompting(); }, [&] { shot("11-buttons-asked-for.png"); }},
        {[&] { return titled("Операция не завершена"); },
         [&] {
             shot("12-buttons-not-pressed-error.png");
             answer(modal_box(), QMessageBox::Ok);
         }},
        {[&] { return modal_box() == nullptr && idle(); },
         [&] {
             choose(by_hand.url());
             click(app->widgets().install_button);
         }},
        {[&] { return titled("Установка через USB"); }, [&] { answer(modal_box(), QMessageBox::Ok); }},
        {[app] { return app->prompting() && app->widgets().state_line->text().contains("EN (RST)") &&
                        !app->widgets().state_line->text().contains("BOOT,"); },
         [&] { shot("13-en-asked-for.png"); }},
        {[&] { return modal_box() && modal_box()->windowTitle() != "Установка через USB"; },
         [&] {
             shot("14-installed-by-hand-dialog.png");
             answer(modal_box(), QMessageBox::Ok);
         }},
        {idle, [&] { application.quit(); }},
#endif
    };

    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (steps.empty() || !steps.front().ready()) return;
        Step step = std::move(steps.front());
        steps.pop_front();
        step.act();
    });
    driver.start(50);
    QTimer::singleShot(180000, &application, [&] {
        std::fprintf(stderr, "timed out with %zu steps left\n", steps.size());
        application.exit(1);
    });
    return application.exec();
}
