// Opens the real window on a download that never ends and closes the window while it runs; the
// process must end at once with status 0 (the abandoned worker must not hold it).
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>

#include "app/run_window.h"
#include "fake_operations.h"

int main(int argc, char** argv) {
    using namespace lumivane;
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
