// The worker runner: busy state, locked controls, redirected output, error kinds, the close rule.
#include <QApplication>
#include <QTest>
#include <QTimer>

#include <iostream>

#include "app/event_pump.h"
#include "app/queue_stream.h"
#include "app/run_window.h"
#include "app/shared_task_state.h"
#include "app/window_texts.h"
#include "base/errors.h"
#include "serial/serial_error.h"
#include "window_fixture.h"

namespace lumivane::testing {
namespace {

// Collects the events one run sends. The emit may be called from the task's thread, hence the
// mutex. The readers below are used only once the run is over.
struct Recorded {
    std::mutex mutex;
    std::vector<WindowEvent> events;
    WindowEmit emit() {
        return [this](WindowEvent event) {
            std::lock_guard lock(mutex);
            events.push_back(std::move(event));
        };
    }
    std::vector<std::string> kinds() {
        std::vector<std::string> out;
        // Each event's kind name, such as "log", "error", "update_error" or "idle".
        for (const WindowEvent& event : events) out.emplace_back(kind(event));
        return out;
    }
    // The text of a log line or of a failure.
    std::string text(std::size_t i) {
        return std::visit(
            [](const auto& event) -> std::string {
                // Only events with a text member have one to give. Asking for another kind throws
                // a logic_error naming it, so a wrong index fails loudly.
                if constexpr (requires { event.text; }) return event.text;
                else throw std::logic_error("no text in a " + std::string(event.kind()) + " event");
            },
            events.at(i));
    }
};

TEST(QueueStream, EachNonEmptyWriteIsOneLogEvent) {
    Recorded recorded;
    QueueStream stream(operation_emit(recorded.emit()));
    // An empty write returns 0 and emits nothing. A non-empty one returns its length, 13 for
    // "Connecting...", and becomes exactly one log event.
    EXPECT_EQ(stream.write(""), 0);
    EXPECT_TRUE(recorded.events.empty());
    EXPECT_EQ(stream.write("Connecting..."), 13);
    // Used as a streambuf, the flushed "x" arrives as its own log event.
    std::ostream out(&stream);
    out << "x" << std::flush;
    ASSERT_EQ(recorded.kinds(), (std::vector<std::string>{"log", "log"}));
    EXPECT_EQ(recorded.text(0), "Connecting...");
    EXPECT_EQ(recorded.text(1), "x");
}

struct FailureCase {
    const char* name;
    std::function<void()> task;
    FailureKind failure_kind;
    std::vector<std::string> kinds;
    std::string message;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class WorkerFailures : public ::testing::TestWithParam<FailureCase> {};

// run_task catches what the task throws and emits one event of the case's kind, then "idle". The
// checked message is therefore the one before last.
TEST_P(WorkerFailures, BecomeOneEventOfTheTasksKindThenIdle) {
    Recorded recorded;
    run_task(GetParam().task, GetParam().failure_kind, recorded.emit());
    EXPECT_EQ(recorded.kinds(), GetParam().kinds);
    if (!GetParam().message.empty()) {
        EXPECT_EQ(recorded.text(recorded.events.size() - 2), GetParam().message);
    }
}

// Failure text shapes: an InstallError or UpdateError message as is; a port error as message,
// "\nПодробности: " and detail; a foreign std exception as the unexpected-failure sentence with
// what() as detail; a non-standard throw as that sentence alone.
const FailureCase FAILURE_CASES[] = {
    {"Success", [] {}, FailureKind::Error, {"idle"}, ""},
    {"InstallError", [] { throw InstallError("Обнаружен ESP32-S3; нужен классический ESP32."); }, FailureKind::Error,
     {"error", "idle"}, "Обнаружен ESP32-S3; нужен классический ESP32."},
    {"UpdateErrorKind", [] { throw UpdateError("Сайт недоступен."); }, FailureKind::UpdateError,
     {"update_error", "idle"}, "Сайт недоступен."},
    {"PortFailureIsShownAsWorded",
     [] {
         throw serial::SerialError(serial::SerialError::Kind::Busy, "Порт занят другой программой.",
                                   "/dev/ttyUSB0: занято");
     },
     FailureKind::Error, {"error", "idle"}, "Порт занят другой программой.\nПодробности: /dev/ttyUSB0: занято"},
    {"ForeignFailureIsUnexpectedWithItsDescriptionAsDetail",
     [] { throw std::runtime_error("vector::_M_range_check: __n (which is 7) >= this->size() (which is 4)"); },
     FailureKind::Error, {"error", "idle"},
     "Операция прервана непредвиденной внутренней ошибкой. Сохраните журнал и сообщите разработчикам.\n"
     "Подробности: vector::_M_range_check: __n (which is 7) >= this->size() (which is 4)"},
    {"ForeignFailureOfAnUpdateTask", [] { throw std::bad_alloc(); }, FailureKind::UpdateError,
     {"update_error", "idle"},
     "Операция прервана непредвиденной внутренней ошибкой. Сохраните журнал и сообщите разработчикам.\n"
     "Подробности: std::bad_alloc"},
    {"NonStandardException", [] { throw 42; }, FailureKind::Error, {"error", "idle"},
     "Операция прервана непредвиденной внутренней ошибкой. Сохраните журнал и сообщите разработчикам."},
};

INSTANTIATE_TEST_SUITE_P(Window, WorkerFailures, ::testing::ValuesIn(FAILURE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A handler that fails on one event neither stops the pump nor loses the events behind it.
TEST(EventPumpTest, KeepsGoingPastAHandlerThatFailsOnOneEvent) {
    // Events are queued before the pump starts. The handler throws on the second log line; the
    // test expects that line to be missed but the third still applied.
    ensure_application();
    auto shared = std::make_shared<SharedTaskState>();
    std::vector<std::string> applied;
    QObject owner;
    EventPump pump(&owner, shared, [&applied](const WindowEvent& event) {
        const auto* line = std::get_if<events::Log>(&event);
        if (line != nullptr && line->text == "cannot be shown") throw std::runtime_error("a handler's own failure");
        applied.emplace_back(line != nullptr ? line->text : std::string(kind(event)));
    });
    shared->events.push(events::Log{"first"});
    shared->events.push(events::Log{"cannot be shown"});
    shared->events.push(events::Log{"after it"});
    pump.start();
    ASSERT_TRUE(wait_until([&] { return applied.size() >= 2; }, 10000));
    EXPECT_EQ(applied, (std::vector<std::string>{"first", "after it"}));
    // Still pumping: an event that arrives later is applied too.
    shared->events.push(events::Idle{});
    ASSERT_TRUE(wait_until([&] { return applied.size() >= 3; }, 10000));
    EXPECT_EQ(applied.back(), "idle");
}

// The program's window begins its log by saying so when the toolkit's Russian buttons are
// missing, and says nothing of them when they are there.
TEST(RunWindow, SaysWhenTheToolkitsButtonsWouldSpeakEnglish) {
    ensure_application();
    // Runs the whole window twice, once with the toolkit's translation missing and once with it
    // present.
    for (const bool translated : {false, true}) {
        SCOPED_TRACE(translated ? "translated" : "not translated");
        QString log;
        // Fires once run_window's loop is running. It copies the log of the window holding an App
        // as a direct child, then closes that window, which ends run_window.
        QTimer::singleShot(0, [&log] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (auto* app = window->findChild<App*>(QString(), Qt::FindDirectChildrenOnly)) {
                    log = app->widgets().log->toPlainText();
                    window->close();
                }
            }
        });
        // Should the window not be found, the loop still ends and the check below fails.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] {
            for (QWidget* window : QApplication::topLevelWidgets()) window->close();
        });
        guard.start(10000);
        auto state = std::make_shared<FakeState>();
        EXPECT_EQ(run_window(*qApp, fake_operations(state), false, translated), 0);
        // The missing-translation line appears only when the translation was not installed.
        EXPECT_EQ(log.contains(qtext(texts::TOOLKIT_TRANSLATION_MISSING)), !translated) << log.toStdString();
    }
}

TEST(Worker, StandardStreamsBecomeLogEventsOnlyWhileTheTaskRuns) {
    Recorded recorded;
    std::streambuf* before_out = std::cout.rdbuf();
    std::streambuf* before_err = std::cerr.rdbuf();
    // The task writes to both standard streams and then throws. The streams must be restored
    // anyway, and their text must arrive as log events.
    run_task(
        [] {
            std::cout << "out line" << std::endl;
            std::cerr << "err line\n";
            throw std::runtime_error("boom");
        },
        FailureKind::Error, recorded.emit());
    EXPECT_EQ(std::cout.rdbuf(), before_out);
    EXPECT_EQ(std::cerr.rdbuf(), before_err);
    std::string logged;
    for (const WindowEvent& event : recorded.events) {
        if (const auto* line = std::get_if<events::Log>(&event)) logged += line->text;
    }
    // endl and "\n" each add the newline they wrote, in the order written.
    EXPECT_EQ(logged, "out line\nerr line\n");
    EXPECT_EQ(recorded.kinds().back(), "idle");
}

TEST_F(WindowTest, RunLocksTheControlsUntilIdle) {
    make_app();
    // The gate keeps the first task running, so the window can be inspected while it is busy.
    auto release = gate();
    int runs = 0;
    app->run(Activity::CheckingModule, [&runs, release] {
        ++runs;
        release->wait();
    });
    EXPECT_TRUE(app->busy());
    for (QWidget* control : app->controls()) EXPECT_FALSE(control->isEnabled());
    // A module check has no known length, so the bar is indeterminate.
    EXPECT_FALSE(app->progress_determinate());
    // Never locked by a task
    EXPECT_TRUE(ui().show_box->isEnabled());
    EXPECT_TRUE(ui().save_button->isEnabled());
    EXPECT_TRUE(ui().help_button->isEnabled());

    // While busy, a second run is dropped without a dialog. qWait gives it time to run if it had
    // not been refused.
    app->run(Activity::CheckingModule, [&runs] { ++runs; });  // refused silently
    QTest::qWait(200);
    EXPECT_TRUE(dialogs.seen().empty());
    release->set();
    settle();
    EXPECT_EQ(runs, 1);
    // After idle every control is back on except the install button.
    for (QWidget* control : app->controls()) {
        EXPECT_EQ(control->isEnabled(), control != ui().install_button);
    }
    EXPECT_FALSE(ui().port_box->isEditable());
    EXPECT_FALSE(ui().baud_box->isEditable());
}

TEST_F(WindowTest, TaskOutputReachesTheLogInOrder) {
    make_app();
    app->run(Activity::CheckingModule, [] {
        std::cout << "Connecting...";
        std::cout << "\n";
        std::cerr << "warning: slow\n";
    });
    settle();
    // Output from both streams reaches the log in the order it was written.
    EXPECT_EQ(log_text(*app), "Connecting...\nwarning: slow\n");
}

// The close rule in each state of the window.
enum class Busy { Idle, ReleaseCheck, InstallAwaitingAnswer, Flashing, ModuleCheck, PasswordReset };

struct CloseCase {
    const char* name;
    Busy state;
    bool closes;
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class CloseRule : public WindowTest, public ::testing::WithParamInterface<CloseCase> {};

// wait_here marks that the operation has reached its hook, then blocks it there. The window can
// then be asked to close mid-operation. Each branch of the switch puts the window into one state.
TEST_P(CloseRule, ClosesOnlyWhenNoModuleOperationRuns) {
    auto hold = gate();
    auto reached = std::make_shared<OneShotEvent>();
    auto wait_here = [hold, reached](const Emit&) {
        reached->set();
        hold->wait();
    };
    make_app();
    switch (GetParam().state) {
        case Busy::Idle:
            break;
        case Busy::ReleaseCheck:
            state->during_fetch = wait_here;
            app->check_latest();
            break;
        case Busy::InstallAwaitingAnswer:
        case Busy::Flashing: {
            download_release();
            state->during_install = wait_here;
            const bool accept = GetParam().state == Busy::Flashing;
            bool question_seen = false;
            // The question dialog is the point where the install waits for the user. In the cancel
            // case, the close rule is checked here, while the download is still the activity.
            dialogs.on_dialog([&](const SeenDialog& seen) {
                if (seen.title != "Установка через USB") return;
                question_seen = true;
                if (!accept) {
                    // Still a download while the question waits: the close request is honoured.
                    EXPECT_EQ(app->activity(), Activity::Downloading);
                    EXPECT_TRUE(app->answer_close_request());
                }
            });
            dialogs.answer(accept ? Answer::Ok : Answer::Cancel);
            app->start_install();
            ASSERT_TRUE(wait_until([&] { return question_seen; }));
            // The cancelled case has done its check in the handler. It only lets the window settle
            // and skips the close below.
            if (!accept) {
                settle();
                return;
            }
            break;
        }
        case Busy::ModuleCheck:
            state->during_check = wait_here;
            app->probe();
            break;
        case Busy::PasswordReset:
            download_release();
            state->during_reset = wait_here;
            dialogs.answer(Answer::Ok);
            app->reset_passwords();
            break;
    }
    if (GetParam().state != Busy::Idle) {
        // Closing is tried only once the operation is blocked inside its hook.
        ASSERT_TRUE(wait_until([&] { return reached->is_set(); }));
    }
    // Forgets earlier dialogs, so only a warning caused by the close is counted.
    dialogs.clear();
    root->show();
    // close returns false when the window refuses, and the window stays shown.
    const bool closed = root->close();
    EXPECT_EQ(closed, GetParam().closes);
    EXPECT_EQ(root->isVisible(), !GetParam().closes);
    if (GetParam().closes) {
        EXPECT_TRUE(dialogs.seen().empty());
    } else {
        ASSERT_EQ(dialogs.seen().size(), 1u);
        EXPECT_EQ(dialogs.seen()[0].icon, QMessageBox::Warning);
        EXPECT_EQ(dialogs.seen()[0].title, "Операция выполняется");
        EXPECT_EQ(dialogs.seen()[0].text,
                  "Дождитесь окончания операции. Закрытие во время записи может оставить модуль без "
                  "рабочей прошивки.");
    }
    // Releases the hook so the operation finishes before the fixture is torn down.
    hold->set();
    settle();
}

// Checking for a release and waiting on the install question may be interrupted. A started
// install, a module check or a password reset must not be.
const CloseCase CLOSE_CASES[] = {
    {"Idle", Busy::Idle, true},
    {"DuringReleaseCheck", Busy::ReleaseCheck, true},
    {"InstallUntilAccepted", Busy::InstallAwaitingAnswer, true},
    {"AfterInstallAccepted", Busy::Flashing, false},
    {"DuringModuleCheck", Busy::ModuleCheck, false},
    {"DuringPasswordReset", Busy::PasswordReset, false},
};

INSTANTIATE_TEST_SUITE_P(Window, CloseRule, ::testing::ValuesIn(CLOSE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumivane::testing
