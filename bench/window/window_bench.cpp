// lumivane-bench-window: the event pump under a flood of log lines and progress reports, the
// time to a built window and its first pump tick, and the self-test's whole run. Runs on the
// offscreen platform; prints figures next to their targets.
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/app.h"
#include "fake_operations.h"

namespace {

using namespace lumivane;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void flood(App& app, int lines) {
    // From a worker thread, as a task would: a log line, and a burst of 10 progress reports
    // after every 100 lines (a flashing library at verbosity "verbose").
    const Emit emit = app.emitter();
    const auto start = Clock::now();
    std::thread producer([emit, lines] {
        for (int i = 0; i < lines; ++i) {
            emit("log", "write 0x" + std::to_string(0x10000 + i * 1024) + " (" + std::to_string(i) + ")\n");
            if (i % 100 == 99) {
                for (int p = 0; p < 10; ++p) emit("progress", 100.0 * i / lines);
            }
        }
    });
    producer.join();
    const auto emitted = Clock::now();
    const std::size_t total = static_cast<std::size_t>(lines) + lines / 100 * 10;
    (void)QTest::qWaitFor([&] { return app.pending_events() == 0; }, 600000);
    const auto drained = Clock::now();
    std::printf("flood: %zu events emitted in %.1f ms (%.0f events/s into the queue)\n", total,
                ms(emitted - start), total / std::chrono::duration<double>(emitted - start).count());
    std::printf("flood: applied in %.1f s: %.0f events/s (design bound: 400 per 75 ms = %.0f/s)\n",
                std::chrono::duration<double>(drained - start).count(),
                total / std::chrono::duration<double>(drained - start).count(), 400 / 0.075);
    std::printf("flood: longest tick %.2f ms (target <= 50 ms at 400 events): ratio %.2f\n",
                ms(app.longest_tick()), ms(app.longest_tick()) / 50.0);
    std::printf("flood: log panel holds %d lines\n", app.widgets().log->document()->blockCount());
}

}  // namespace

int main(int argc, char** argv) {
    const auto process_start = Clock::now();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    auto state = std::make_shared<testing::FakeState>();
    state->ports = {{"/dev/ttyUSB0", "CP2102"}};
    QWidget root;
    App app(&root, testing::fake_operations(state), /*check_updates=*/false);
    const auto built = Clock::now();
    root.show();
    (void)QTest::qWaitFor([&] { return app.ticks() >= 1; }, 5000);
    const auto first_tick = Clock::now();
    std::printf("start: window built %.1f ms after main, first tick at %.1f ms (target < 500 ms): "
                "ratio %.2f\n",
                ms(built - process_start), ms(first_tick - process_start), ms(first_tick - process_start) / 500.0);

    const int lines = argc > 1 ? std::atoi(argv[1]) : 100000;
    flood(app, lines);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
        QProcess self_test;
        self_test.setProcessEnvironment(environment);
        QElapsedTimer clock;
        clock.start();
        self_test.start(LUMIVANE_INSTALLER_PATH, {"--self-test"});
        self_test.waitForFinished(30000);
        best = std::min(best, static_cast<double>(clock.nsecsElapsed()) / 1e6);
        if (self_test.exitCode() != 0) std::printf("self-test FAILED: %s\n", self_test.readAllStandardError().constData());
    }
    std::printf("self-test: whole run (process start to exit) %.1f ms, best of 5\n", best);
    return 0;
}
