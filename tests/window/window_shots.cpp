// lumivane-window-shots DIR: shows the installer window on the program's real operations and
// saves PNGs of the screen at its main moments: start-up with the release check, the release
// ready, a module checked, the installation question, the result, the help and an operation
// error. The release comes over TLS from a local release site and the modules are virtual
// ones on loopback; no local port is opened. Run under a virtual display by scripts/screenshot.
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

#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/operations.h"
#include "common/option_reader.h"
#include "local_site_operations.h"
#include "kitgen/kit_builder.h"
#include "qt_support.h"
#include "release-site/site_server.h"
#include "release-site/site_tree.h"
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
    "site over TLS, virtual modules on loopback; no local port is opened) and saves PNGs of the\n"
    "screen into DIR at its main moments. It needs a display of 1280 x 900 or more: run it as\n"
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

    const Operations operations = testing::operations_with_local_site(site_port);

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
    QTimer::singleShot(180000, &application, [&] {
        std::fprintf(stderr, "timed out with %zu steps left\n", steps.size());
        application.exit(1);
    });
    return application.exec();
}
