// lumivane-window-close-harness: opens the real window on a download that never ends and
// closes the window while it runs; the process must end at once with status 0 (the abandoned
// worker must not hold it).
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>

#include "app/install_decision.h"
#include "app/run_window.h"
#include "common/option_reader.h"
#include "fake_operations.h"

namespace {

const char* const USAGE =
    "usage: lumivane-window-close-harness\n"
    "\n"
    "Opens the installer window on a release download that never ends and closes the window\n"
    "while it runs; prints \"closing during the download\" then. The process must end at once\n"
    "with status 0: the window tests start it (QT_QPA_PLATFORM=offscreen needs no display).\n"
    "\n"
    "  -h, --help   this text\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace lumivane;
    // Read before Qt starts: without a display its platform plugin would end the process.
    if (const auto status = tools::OptionReader("lumivane-window-close-harness", USAGE).read(argc, argv)) return *status;
    QApplication application(argc, argv);
    auto state = std::make_shared<testing::FakeState>();
    auto started = std::make_shared<OneShotEvent>();
    auto never = std::make_shared<OneShotEvent>();
    state->during_fetch = [started, never](const Emit&) {
        started->set();
        never->wait();
    };
    auto* poll = new QTimer(&application);
    QObject::connect(poll, &QTimer::timeout, [started, poll] {
        if (!started->is_set()) return;
        poll->stop();
        // C stdio: std::cout belongs to the running task's log while it runs.
        std::fputs("closing during the download\n", stdout);
        std::fflush(stdout);
        for (QWidget* window : QApplication::topLevelWidgets()) window->close();
    });
    poll->start(20);
    return run_window(application, testing::fake_operations(state));
}
