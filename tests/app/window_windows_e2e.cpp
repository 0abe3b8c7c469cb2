// The installer's window as a Windows program on a real display under Wine, on the program's
// real operations: the release from the local release site through WinHTTP and the dev
// tunnel, the virtual module behind a COM port that Wine maps onto its pseudo-terminal. It is
// driven in-process through its widgets, as a user would: choose the port, check, install,
// confirm; a used module backed up with the permission, then refused without it; a listed
// port whose device is gone; the help and the log saved through the system's save dialog. Run by
// windows_window_e2e.sh from the unpacked package (the package's Qt, plugins and Russian
// texts), under Xvfb; with --shots DIR it saves PNGs of the screen at the main moments. Needs
// Qt Widgets only (no Qt Test), so that the package's DLLs suffice.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "app/app.h"
#include "app/data_dir.h"
#include "app/operations.h"
#include "app/toolkit_language.h"
#include "app/worker.h"
#include "window_e2e_setup.h"
#include "window_layout_check.h"

namespace lumivane::testing {
namespace {

namespace fs = std::filesystem;

QString shots_folder;  // --shots DIR, empty without
QString served_port = "COM5";
QString gone_port = "COM12";

// Saves the whole screen as DIR/NAME.png, when asked to.
void shot(const QString& name) {
    if (shots_folder.isEmpty()) return;
    // Wine draws on the X display after the toolkit has painted: a closed dialog may still
    // show for a moment.
    QElapsedTimer drawn;
    drawn.start();
    while (drawn.elapsed() < 200) QApplication::processEvents(QEventLoop::AllEvents, 20);
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    const QString path = QDir(shots_folder).filePath(name + ".png");
    EXPECT_TRUE(screen.save(path)) << path.toStdString();
}

bool wait_until(const std::function<bool()>& condition, int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > milliseconds) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// The last box answered and closed.
bool no_box_open() { return QApplication::activeModalWidget() == nullptr; }

struct SeenBox {
    QString title;
    QString text;
    QStringList buttons;  // what the buttons say, in the box's order
};

QString text_of(HWND window) {
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return QString::fromWCharArray(text);
}

std::wstring class_of(HWND window) {
    wchar_t name[128] = {};
    GetClassNameW(window, name, 128);
    return name;
}

// A visible window of this thread with this title (a dialog of the system's that the
// toolkit opened), or none.
HWND thread_window_titled(const std::wstring& title) {
    struct Search {
        std::wstring title;
        HWND found = nullptr;
    } search{title};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM context) -> BOOL {
            auto* search = reinterpret_cast<Search*>(context);
            if (!IsWindowVisible(window) || text_of(window).toStdWString() != search->title) return TRUE;
            search->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::vector<HWND> child_windows(HWND parent) {
    std::vector<HWND> children;
    EnumChildWindows(
        parent,
        [](HWND child, LPARAM context) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(context)->push_back(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&children));
    return children;
}

// A button's text as it is shown: the mnemonic's marker underlines the next letter.
QString shown_text(const QAbstractButton* button) { return QString(button->text()).remove('&'); }

// Answers the window's message boxes with their default button (OK), as a user reading them
// would, after recording what each showed and, when asked, saving a shot named for it.
class BoxAnswerer : public QObject {
public:
    BoxAnswerer() {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start();
    }
    void name_next_shot(const QString& name) { next_shot_ = name; }
    // The next save dialog gets this path typed into its name field, as a user types it.
    void save_as(const QString& path) { save_path_ = path; }
    bool saved() const { return saved_; }
    const std::vector<SeenBox>& seen() const { return seen_; }
    void clear() { seen_.clear(); }

private:
    void poll() {
        if (!save_path_.isEmpty()) {
            answer_save();
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->property("answered").toBool()) return;
        // Drawn and laid out first: the shot shows what the user sees.
        if (!box->isVisible() || !box->windowHandle() || !box->windowHandle()->isExposed()) return;
        box->setProperty("answered", true);
        SeenBox seen{box->windowTitle(), box->text(), {}};
        for (QAbstractButton* button : box->buttons()) seen.buttons << shown_text(button);
        seen_.push_back(seen);
        if (!next_shot_.isEmpty()) {
            shot(next_shot_);
            next_shot_.clear();
        }
        QPointer<QAbstractButton> ok = box->defaultButton();
        QTimer::singleShot(0, this, [ok] {
            if (ok) ok->click();
        });
    }

    // The save dialog is the system's (Wine's common item dialog here), in a message loop of
    // its own in which the toolkit's timers still run: found among this thread's windows by
    // its title, typed into and confirmed through its controls.
    void answer_save() {
        const HWND dialog = thread_window_titled(L"Журнал без индивидуальных паролей");
        if (!dialog) return;
        SeenBox seen{"Журнал без индивидуальных паролей", {}, {}};
        HWND name_field = nullptr;
        for (const HWND child : child_windows(dialog)) {
            if (!IsWindowVisible(child)) continue;
            const std::wstring kind = class_of(child);
            if (getenv("LUMIVANE_DUMP_DIALOG"))
                std::printf("child %ls id %d text [%s]\n", kind.c_str(), GetDlgCtrlID(child), qPrintable(text_of(child)));
            if (kind == L"Button" && !text_of(child).isEmpty()) seen.buttons << text_of(child).remove('&');
            if (kind == L"Edit" && !name_field) name_field = child;
        }
        seen_.push_back(seen);
        if (!next_shot_.isEmpty()) {
            shot(next_shot_);
            next_shot_.clear();
        }
        if (name_field) SendMessageW(name_field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(save_path_.toStdWString().c_str()));
        save_path_.clear();
        // The dialog's own Save button: IDOK, as in every common dialog.
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
        saved_ = true;
    }

    QTimer timer_;
    std::vector<SeenBox> seen_;
    QString next_shot_;
    QString save_path_;
    bool saved_ = false;
};

std::set<fs::path> entries(const fs::path& folder) {
    std::set<fs::path> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) found.insert(entry.path());
    return found;
}

class WindowOnWindows : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<EndToEndWindow>(default_operations());
        root = window->root.get();
        app = window->app;
        root->move(10, 10);
        root->show();
    }
    void TearDown() override {
        // The log panel tells what the window went through.
        if (HasFailure()) std::fprintf(stderr, "--- the log panel ---\n%s\n---\n", qPrintable(log()));
        EXPECT_TRUE(wait_until([] { return running_workers() == 0; }, 30000));
        window.reset();
    }

    bool idle() const { return window->idle(); }
    int index_of(const QString& port) const { return window->index_of(port); }
    void choose(const QString& port) {
        const int index = index_of(port);
        ASSERT_GE(index, 0) << port.toStdString() << " is not listed";
        app->widgets().port_box->setCurrentIndex(index);
    }
    // Clicks from the event loop, so that a dialog the click opens never holds the test.
    void click(QAbstractButton* button) {
        QTimer::singleShot(0, button, [button] { button->click(); });
    }
    QString log() const { return window->log(); }

    std::unique_ptr<EndToEndWindow> window;
    QWidget* root = nullptr;
    App* app = nullptr;
    BoxAnswerer boxes;
};

TEST_F(WindowOnWindows, InstallsThroughTheComPortRefusesAUsedModuleAndBacksItUp) {
    // The program as Windows builds it: the system's own platform, the native style, and the
    // toolkit's Russian texts from the package's translations folder.
    EXPECT_EQ(QGuiApplication::platformName(), "windows");
    EXPECT_EQ(QApplication::style()->name(), "windowsvista");
    // Scaled as Windows' DPI setting says (Wine's, through LUMIVANE_WINE_DPI of wine-run).
    const int dpi = qEnvironmentVariableIsSet("LUMIVANE_WINE_DPI") ? qEnvironmentVariableIntValue("LUMIVANE_WINE_DPI") : 96;
    EXPECT_DOUBLE_EQ(root->devicePixelRatioF(), dpi / 96.0);
    // The title bar and the taskbar show the program's icon, which Qt's window class takes
    // from the resource IDI_ICON1.
    EXPECT_NE(GetClassLongPtrW(reinterpret_cast<HWND>(root->winId()), GCLP_HICON), 0u);
    // The fonts the window names are Windows' own, and it gets them (the test prefix has Wine's
    // stand-ins under their names: no serif fallback); everything else is the system's UI font.
    const QFontInfo title(app->widgets().title->font()), log_font(app->widgets().log->font());
    std::printf("fonts: window %s, title %s, log %s\n", qPrintable(QFontInfo(root->font()).family()),
                qPrintable(title.family()), qPrintable(log_font.family()));
    EXPECT_EQ(title.family(), "Segoe UI");
    EXPECT_TRUE(title.bold());
    EXPECT_EQ(log_font.family(), "Consolas");
    EXPECT_EQ(QFontInfo(app->widgets().access_text->font()).family(), "Consolas");

    // The release check at start-up, through WinHTTP.
    ASSERT_TRUE(wait_until([&] { return window->release_ready(); }, 90000)) << log().toStdString();
    EXPECT_TRUE(boxes.seen().empty()) << boxes.seen().front().text.toStdString();
    EXPECT_EQ(app->widgets().release_line->text(),
              "Последняя версия сайта: 2.6.3 · комплект загружен, SHA-256 и образы проверены");
    const QString data = QString::fromStdU16String(data_dir().u16string());
    EXPECT_TRUE(data.contains("профиль пользователя")) << data.toStdString();
    const QStringList clipped = clipped_widgets(*root);
    EXPECT_TRUE(clipped.isEmpty()) << clipped.join('\n').toStdString();
    shot("01-release-ready");

    // The COM port of the virtual module, named as Windows names it, and one more whose
    // device is gone: both listed, neither chosen for the user.
    ASSERT_GE(index_of(served_port), 0) << "ports listed: " << app->widgets().port_box->count();
    ASSERT_GE(index_of(gone_port), 0);
    EXPECT_EQ(app->widgets().port_box->currentIndex(), -1);
    choose(served_port);
    click(app->widgets().probe_button);
    ASSERT_TRUE(wait_until([&] { return idle() && app->widgets().device_line->text() != "Модуль ещё не проверен"; },
                           120000))
        << log().toStdString();
    EXPECT_TRUE(boxes.seen().empty()) << boxes.seen().front().text.toStdString();
    EXPECT_EQ(app->widgets().device_line->text(), "ESP32-D0WD-V3 (ревизия v3.1) · MAC 24:0A:C4:12:34:56 · flash 4 МБ");
    shot("02-module-checked");

    // Installation on the blank module: the question with the toolkit's Russian buttons, the
    // writing, the start after the user presses EN, the result.
    boxes.name_next_shot("03-confirm-install");
    click(app->widgets().install_button);
    ASSERT_TRUE(wait_until([&] { return boxes.seen().size() >= 1; }, 90000)) << log().toStdString();
    boxes.name_next_shot("04-installed-dialog");
    ASSERT_TRUE(wait_until([&] { return boxes.seen().size() >= 2 && idle(); }, 300000)) << log().toStdString();
    const SeenBox& question = boxes.seen()[0];
    EXPECT_EQ(question.title, "Установка через USB");
    EXPECT_TRUE(question.text.startsWith("Установить ESP32 Lumivane 2.6.3 на " + served_port + "?"))
        << question.text.toStdString();
    EXPECT_EQ(question.buttons.join('|'), "OK|Отмена");
    ASSERT_EQ(titles(boxes.seen()), (std::vector<QString>{"Установка через USB", "Установка завершена"}))
        << boxes.seen().back().text.toStdString() << "\n" << log().toStdString();
    EXPECT_EQ(app->widgets().state_line->text(), "Запись, запуск и готовность сети подтверждены.");
    EXPECT_FALSE(app->credentials().empty());
    ASSERT_TRUE(wait_until(no_box_open, 10000));  // the window as the user is left with it
    shot("05-installed");

    // The module now holds a firmware. With the permission, it is backed up into the data
    // folder under the Cyrillic profile first.
    boxes.clear();
    const fs::path backups = data_dir() / "backups";
    const auto backups_before = entries(backups);
    app->widgets().replace_box->setChecked(true);
    click(app->widgets().install_button);
    ASSERT_TRUE(wait_until([&] { return boxes.seen().size() >= 2 && idle(); }, 300000)) << log().toStdString();
    ASSERT_EQ(titles(boxes.seen()), (std::vector<QString>{"Установка через USB", "Установка завершена"}))
        << boxes.seen().back().text.toStdString();
    std::vector<fs::path> added;
    for (const fs::path& path : entries(backups))
        if (!backups_before.contains(path)) added.push_back(path);
    ASSERT_EQ(added.size(), 2u);  // the image and its record
    const fs::path image = added[0].extension() == ".bin" ? added[0] : added[1];
    EXPECT_EQ(fs::file_size(image), 4u << 20);
    EXPECT_TRUE(log().contains("Резервная копия (содержит личные данные): " + QString::fromStdU16String(image.u16string())))
        << log().toStdString();
    ASSERT_TRUE(wait_until(no_box_open, 10000));
    shot("06-backed-up-and-installed");

    // Without the permission, a module with a firmware is refused and left as it was. (Last
    // on this module: the module plays a user who presses EN only once the installer has
    // been quiet for 1.5 s, and this refusal leaves it in its loader.)
    boxes.clear();
    const auto backups_after = entries(backups);
    app->widgets().replace_box->setChecked(false);
    click(app->widgets().install_button);
    ASSERT_TRUE(wait_until([&] { return boxes.seen().size() >= 1; }, 90000)) << log().toStdString();
    boxes.name_next_shot("07-used-module-refused");  // the refusal's box, after the question
    ASSERT_TRUE(wait_until([&] { return boxes.seen().size() >= 2 && idle(); }, 300000)) << log().toStdString();
    ASSERT_EQ(titles(boxes.seen()), (std::vector<QString>{"Установка через USB", "Операция не завершена"}));
    EXPECT_TRUE(boxes.seen()[1].text.startsWith("Flash уже содержит данные.")) << boxes.seen()[1].text.toStdString();
    EXPECT_EQ(entries(backups), backups_after);
    const QString refused_attempt = log().mid(log().lastIndexOf("Установка ESP32 Lumivane 2.6.3, " + served_port));
    EXPECT_TRUE(refused_attempt.contains("Чтение flash завершено")) << refused_attempt.toStdString();
    EXPECT_FALSE(refused_attempt.contains("Запись четырёх образов")) << refused_attempt.toStdString();

    // A port that stays listed after its device went away: the open fails, the user is told,
    // and the window is ready again.
    boxes.clear();
    choose(gone_port);
    boxes.name_next_shot("08-port-gone");
    click(app->widgets().probe_button);
    ASSERT_TRUE(wait_until([&] { return boxes.seen().size() >= 1 && idle(); }, 60000)) << log().toStdString();
    EXPECT_EQ(titles(boxes.seen()), std::vector<QString>{"Операция не завершена"});
    EXPECT_TRUE(boxes.seen()[0].text.contains(gone_port)) << boxes.seen()[0].text.toStdString();
    EXPECT_EQ(app->widgets().state_line->text(), "Операция не завершена. Подробности в журнале.");
    for (QWidget* control : app->controls()) EXPECT_TRUE(control->isEnabled());

    // The help names the backups' folder with its Cyrillic letters.
    boxes.clear();
    boxes.name_next_shot("09-help");
    click(app->widgets().help_button);
    ASSERT_TRUE(wait_until([&] { return boxes.seen().size() >= 1; }, 10000));
    EXPECT_TRUE(boxes.seen()[0].text.contains(QDir::toNativeSeparators(QString::fromStdU16String(backups.u16string()))));

    // The log saved through the system's save dialog under a Cyrillic name: ".txt" added and
    // Windows' line ends.
    boxes.clear();
    const fs::path saved = data_dir() / L"журнал установки.txt";
    fs::remove(saved);  // the profile outlives the run: no question about replacing it
    boxes.name_next_shot("10-save-log");
    boxes.save_as(QDir::toNativeSeparators(QString::fromStdU16String((data_dir() / L"журнал установки").u16string())));
    click(app->widgets().save_button);
    ASSERT_TRUE(wait_until([&] { return boxes.saved() && fs::exists(saved); }, 30000));
    ASSERT_EQ(titles(boxes.seen()), std::vector<QString>{"Журнал без индивидуальных паролей"});
    std::ifstream in(saved, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(text.find("Запись, запуск и готовность сети подтверждены.\r\n"), std::string::npos);
}

}  // namespace
}  // namespace lumivane::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments();
    for (int i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "--shots") lumivane::testing::shots_folder = arguments[i + 1];
    }
    if (!lumivane::testing::shots_folder.isEmpty()) QDir().mkpath(lumivane::testing::shots_folder);
    // A dialog that nobody answers would hold the test in its own event loop, where no wait
    // of the test ever ends: after a bound far above the run's half minute, the test ends
    // failed, saying what was open.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        const QWidget* modal = QApplication::activeModalWidget();
        std::fprintf(stderr, "window_windows_e2e: still running after 5 minutes; open dialog: %s\n",
                     modal ? qPrintable(modal->windowTitle()) : "none");
        std::fflush(nullptr);
        std::_Exit(1);
    });
    watchdog.start(5 * 60 * 1000);
    if (!lumivane::install_toolkit_translation(application)) {
        std::fprintf(stderr, "the toolkit's Russian texts (translations/qtbase_ru.qm) were not found\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
