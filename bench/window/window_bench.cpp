// lumivane-bench-window: the event pump under a flood of log lines and progress reports, the
// time to a built window and its first pump tick, and the self-test's whole run. Runs on the
// offscreen platform; prints figures next to their targets.
#include <QApplication>
#include <QDir>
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
#include "common/option_reader.h"
#include "common/targets.h"
#include "fake_operations.h"

namespace {

using namespace lumivane;
using Clock = std::chrono::steady_clock;

const char* const USAGE =
    "usage: lumivane-bench-window [--lines N]\n"
    "\n"
    "On the offscreen platform (no display needed): the time from the process's start to a built\n"
    "window and its first pump tick (target under 500 ms); a flood of N log lines from a worker\n"
    "thread with a burst of 10 progress reports after every 100, through the event pump, with the\n"
    "longest pump tick (target at most 50 ms at 400 events); and the installer's whole\n"
    "--self-test run, best of 5 (no target). Prints each figure with \"met\" or \"MISSED\" and exits\n"
    "1 when a target is missed or the self-test fails. Takes about a minute.\n"
    "\n"
    "  --lines N    log lines in the flood (default 100000)\n"
    "  -h, --help   this text\n";

// Converts any steady_clock duration to fractional milliseconds; for example, 1'500'000 ns gives
// 1.5.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void flood(App& app, unsigned lines, bench::Targets& targets) {
    // From a worker thread, as a task would: a log line, and a burst of 10 progress reports
    // after every 100 lines (a flashing library at verbosity "verbose").
    const WindowEmit emit = app.emitter();
    // The clock starts before the producer thread is created, so the emission time includes
    // starting the thread.
    const auto start = Clock::now();
    std::thread producer([emit, lines] {
        for (unsigned i = 0; i < lines; ++i) {
            emit(events::Log{"write 0x" + std::to_string(0x10000 + i * 1024) + " (" + std::to_string(i) + ")\n"});
            if (i % 100 == 99) {
                // Each burst repeats one value; with 100000 lines, the burst after i = 99 reports
                // 100.0 * 99 / 100000 = 0.099.
                for (int p = 0; p < 10; ++p) emit(events::Progress{100.0 * i / lines});
            }
        }
    });
    // Joining blocks this thread, so emission is timed on its own; the queue is applied
    // afterwards, inside qWaitFor, which processes events while it polls.
    producer.join();
    const auto emitted = Clock::now();
    // Bursts follow only i = 99, 199, and so on, so 250 lines give 250 + 2 * 10 = 270 events and
    // 100000 give 110000.
    const std::size_t total = static_cast<std::size_t>(lines) + lines / 100 * 10;
    (void)QTest::qWaitFor([&] { return app.pending_events() == 0; }, 600000);
    // The result of qWaitFor is dropped, so after its 600 s limit the figures are still printed
    // and then describe an undrained queue.
    const auto drained = Clock::now();
    std::printf("flood: %zu events emitted in %.1f ms (%.0f events/s into the queue)\n", total,
                ms(emitted - start), total / std::chrono::duration<double>(emitted - start).count());
    // The design bound is 400 / 0.075, about 5333 events per second; it is printed for comparison
    // and not checked.
    std::printf("flood: applied in %.1f s: %.0f events/s (design bound: 400 per 75 ms = %.0f/s)\n",
                std::chrono::duration<double>(drained - start).count(),
                total / std::chrono::duration<double>(drained - start).count(), 400 / 0.075);
    // This is the only flood figure held to a target: the longest tick must be at most 50 ms.
    std::printf("flood: longest tick %.2f ms at up to 400 events (%s)\n", ms(app.longest_tick()),
                targets.at_most(ms(app.longest_tick()), 50).c_str());
    // The block count is printed only; nothing compares it with the number of lines sent.
    std::printf("flood: log panel holds %d lines\n", app.widgets().log->document()->blockCount());
}

}  // namespace

int main(int argc, char** argv) {
    // Taken before anything else, so the start figures also cover option parsing and the creation
    // of QApplication.
    const auto process_start = Clock::now();
    unsigned lines = 100000;
    tools::OptionReader reader("lumivane-bench-window", USAGE);
    reader.number("--lines", lines, 1u, 100000000u);
    // A status from read, such as after help or a bad option, ends the program before any Qt
    // object exists.
    if (const auto status = reader.read(argc, argv)) return *status;
    bench::Targets targets("lumivane-bench-window");

    // This must be set before QApplication is constructed, because the platform is chosen during
    // construction.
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
    std::printf("start: window built %.1f ms after main, first tick at %.1f ms (%s)\n", ms(built - process_start),
                ms(first_tick - process_start), targets.below(ms(first_tick - process_start), 500).c_str());

    flood(app, lines, targets);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    double best = 1e9;
    // Each run is timed even when it fails; a failed run also adds a failure carrying its standard
    // error text.
    for (int run = 0; run < 5; ++run) {
        QProcess self_test;
        self_test.setProcessEnvironment(environment);
        QElapsedTimer clock;
        clock.start();
        self_test.start(QDir(QCoreApplication::applicationDirPath()).filePath(LUMIVANE_INSTALLER_NAME), {"--self-test"});
        self_test.waitForFinished(30000);
        // nsecsElapsed / 1e6 gives milliseconds, and best keeps the fastest of the five runs.
        best = std::min(best, static_cast<double>(clock.nsecsElapsed()) / 1e6);
        if (self_test.exitStatus() != QProcess::NormalExit || self_test.exitCode() != 0)
            targets.failed("the self-test: " + self_test.readAllStandardError().toStdString());
    }
    std::printf("self-test: whole run (process start to exit) %.1f ms, best of 5 (no target)\n", best);
    // Per the usage text, finish makes the exit status 1 when any target was missed or a failure
    // was recorded.
    return targets.finish();
}
