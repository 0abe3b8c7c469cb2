// What each event does to the window when the pump applies it.
#include <QDir>
#include <QTest>
#include <QTextDocument>

#include <set>
#include <thread>
#include <type_traits>
#include <variant>

#include "app/window_texts.h"
#include "window_fixture.h"

namespace lumivane::testing {
namespace {

using Events = std::vector<WindowEvent>;


// The text an Error dialog ends with, after a blank line.
const QString ADVICE = qtext(texts::CONNECTION_ADVICE);

// A named effect case: the events emitted in order, and a check run on the window and on the
// dialogs seen while they were applied.
struct EffectCase {
    const char* name;
    Events events;
    std::function<void(const App&, const std::vector<SeenDialog>&)> check;
};
// Lets gtest print a parameter by its name instead of dumping its bytes.
void PrintTo(const EffectCase& c, std::ostream* os) { *os << c.name; }

class EventEffects : public WindowTest, public ::testing::WithParamInterface<EffectCase> {};

// Emits every event of the case, waits for the queue to drain, then lets one more tick pass before
// checking, so the check follows a full tick after the last event was taken.
TEST_P(EventEffects, ApplyAsDesigned) {
    make_app();
    for (const WindowEvent& event : GetParam().events) app->emit(event);
    ASSERT_TRUE(wait_until([this] { return app->pending_events() == 0; }));
    next_tick();
    GetParam().check(*app, dialogs.seen());
}

// A sample release stored under /cache/releases/<version>-42; the folder entry is expected to show
// that path in native separators.
DownloadedRelease downloaded(const std::string& version) {
    return {sample_release(version), std::filesystem::path("/cache/releases") / (version + "-42")};
}

// One row per effect, each run as its own test case named after its first field.
const EffectCase EFFECT_CASES[] = {
    {"LogAppendsWithoutLineBreak",
     {events::Log{"abc"}, events::Log{"def\n"}, events::Log{"g"}},
     [](const App& app, const auto& seen) {
         // Log text is appended exactly as sent, with no newline added: "abc", "def\n", "g" give
         // "abcdef\ng".
         EXPECT_EQ(log_text(app), "abcdef\ng");
         EXPECT_TRUE(seen.empty());
     }},
    {"StageShowsLineAndAnimatesWithoutChangingValue",
     {events::Progress{40.0}, events::Stage{"Чтение flash перед записью"}},
     [](const App& app, const auto&) {
         EXPECT_EQ(app.widgets().state_line->text(), "Чтение flash перед записью");
         EXPECT_EQ(log_text(app), "Чтение flash перед записью\n");
         // A Stage switches the bar to indeterminate, which Qt shows as maximum 0, while the
         // stored value keeps the 40 set before.
         EXPECT_FALSE(app.progress_determinate());
         EXPECT_EQ(app.widgets().progress->maximum(), 0);  // Qt's indeterminate mode
         EXPECT_DOUBLE_EQ(app.progress_value(), 40.0);
     }},
    {"ProgressIsDeterminateWithFraction",
     {events::Stage{"x"}, events::Progress{42.5}},
     [](const App& app, const auto&) {
         EXPECT_TRUE(app.progress_determinate());
         EXPECT_DOUBLE_EQ(app.progress_value(), 42.5);
         EXPECT_EQ(app.widgets().progress->maximum(), 100);
         // The stored value keeps 42.5, but the bar's integer value shows 42, the fraction
         // dropped.
         EXPECT_EQ(app.widgets().progress->value(), 42);
     }},
    {"NumbersAndTextsInTheirOtherNaturalForms",
     {events::Progress{7}, events::Log{"plain "}, events::Log{std::string(std::string_view("view\n"))}},
     [](const App& app, const auto&) {
         // Progress{7} from an int is held as 7.0, and a Log built from a string_view's text is
         // appended like any other.
         EXPECT_TRUE(app.progress_determinate());
         EXPECT_DOUBLE_EQ(app.progress_value(), 7.0);
         EXPECT_EQ(log_text(app), "plain view\n");
     }},
    // The buttons' instruction goes where the user looks while the operation waits for it,
    // in bold, and the stage comes back once it is withdrawn; the log already has it.
    {"PromptTakesTheStateLineUntilWithdrawn",
     {events::Stage{"Подключение и проверка модуля"}, events::Prompt{"Удерживайте BOOT…"}},
     [](const App& app, const auto& seen) {
         EXPECT_EQ(app.widgets().state_line->text(), "Удерживайте BOOT…");
         EXPECT_TRUE(app.widgets().state_line->font().bold());
         EXPECT_TRUE(app.prompting());
         // The prompt is not logged; the log holds only the stage line.
         EXPECT_EQ(log_text(app), "Подключение и проверка модуля\n");
         EXPECT_TRUE(seen.empty());
     }},
    {"WithdrawnPromptGivesTheStageBack",
     {events::Stage{"Подключение и проверка модуля"}, events::Prompt{"Удерживайте BOOT…"}, events::Prompt{""}},
     [](const App& app, const auto&) {
         // Withdrawing the prompt with an empty text brings back the stage line in normal weight.
         EXPECT_EQ(app.widgets().state_line->text(), "Подключение и проверка модуля");
         EXPECT_FALSE(app.widgets().state_line->font().bold());
         EXPECT_FALSE(app.prompting());
     }},
    {"NextStageEndsThePrompt",
     {events::Prompt{"Удерживайте BOOT…"}, events::Stage{"Чтение flash перед записью"}, events::Prompt{""}},
     [](const App& app, const auto&) {
         // A Stage sent during a prompt becomes the line the empty prompt hands back.
         EXPECT_EQ(app.widgets().state_line->text(), "Чтение flash перед записью");
         EXPECT_FALSE(app.widgets().state_line->font().bold());
     }},
    {"ResultReplacesAPromptForEn",
     {events::Stage{"Перезапуск и проверка работы (до 45 секунд)"}, events::Prompt{"Нажмите кнопку EN (RST)…"},
      events::Result{InstallResult{{"c", "m", 4194304}, {true, {}, "Запись, запуск и готовность сети подтверждены."}}},
      events::Idle{}},
     [](const App& app, const auto&) {
         // The result's detail replaces the EN prompt on the state line.
         EXPECT_EQ(app.widgets().state_line->text(), "Запись, запуск и готовность сети подтверждены.");
         EXPECT_FALSE(app.widgets().state_line->font().bold());
         EXPECT_FALSE(app.prompting());
     }},
    {"ErrorReplacesAPrompt",
     {events::Prompt{"Удерживайте BOOT…"}, events::Error{"Модуль не ответил."}},
     [](const App& app, const auto&) {
         // An Error replaces the prompt with the fixed failure line, and the bold goes with it.
         EXPECT_EQ(app.widgets().state_line->text(), "Операция не завершена. Подробности в журнале.");
         EXPECT_FALSE(app.widgets().state_line->font().bold());
     }},
    // Four images fill the bar one after the other under one stage: the bar says which.
    {"ProgressLabelNamesWhatTheBarCounts",
     {events::Stage{"Запись четырёх образов"}, events::ProgressLabel{"Образ 2 из 4"}, events::Progress{37.4}},
     [](const App& app, const auto&) {
         // 37.4 is shown as 37, after the label and a colon, with a non-breaking space (U+00A0)
         // before the percent sign.
         EXPECT_EQ(app.progress_text(), "Образ 2 из 4: 37\u00A0%");
         EXPECT_EQ(app.widgets().state_line->text(), "Запись четырёх образов");
     }},
    {"ProgressLabelGoesWithItsStage",
     {events::ProgressLabel{"Образ 4 из 4"}, events::Progress{100.0}, events::ProgressLabel{""}},
     [](const App& app, const auto&) { EXPECT_TRUE(app.progress_text().isEmpty()); }},
    {"NextStageAndIdleDropTheProgressLabel",
     {events::ProgressLabel{"Образ 1 из 4"}, events::Progress{10.0}, events::Stage{"Проверка содержимого flash"},
      events::Progress{50.0}},
     [](const App& app, const auto&) { EXPECT_TRUE(app.progress_text().isEmpty()); }},
    {"DeviceLineDropsTheFractionOfMegabytes",
     {events::Device{Device{"ESP32-D0WD-V3 (ревизия v3.1)", "0A:1B:2C:3D:4E:05", 8388608 + 1048575}}},
     [](const App& app, const auto&) {
         // 8388608 + 1048575 bytes is one byte short of 9 MiB, yet shown as 8 МБ: whole megabytes
         // only, the fraction dropped.
         EXPECT_EQ(app.widgets().device_line->text(),
                   "ESP32-D0WD-V3 (ревизия v3.1) · MAC 0A:1B:2C:3D:4E:05 · flash 8 МБ");
     }},
    {"CredentialsReplaceNotMerge",
     {events::Credentials{Credentials{{"ID", "ESP32000ab"}, {"AP", "secret1"}}},
      events::Credentials{Credentials{{"Web", "secret2"}}}},
     [](const App& app, const auto&) {
         // The second event replaces the whole set, so "ID" and "AP" are gone; the access panel
         // masks each value with bullets and the copy button is enabled.
         EXPECT_EQ(app.credentials(), (Credentials{{"Web", "secret2"}}));
         EXPECT_EQ(app.widgets().access_text->text(), "Web: ••••••••");
         EXPECT_TRUE(app.widgets().copy_button->isEnabled());
     }},
    {"DownloadedMakesTheReleaseCurrentButLeavesTheButton",
     {events::Downloaded{downloaded("2.6.4")}},
     [](const App& app, const auto&) {
         // A download sets the folder, the minimum version, readiness, the current release and the
         // release line, and fills the bar to 100.
         EXPECT_EQ(app.widgets().folder_entry->text(),
                   QDir::toNativeSeparators("/cache/releases/2.6.4-42"));
         EXPECT_EQ(app.minimum_version(), "2.6.4");
         EXPECT_TRUE(app.online_ready());
         ASSERT_TRUE(app.current_release());
         EXPECT_EQ(*app.current_release(), sample_release("2.6.4"));
         EXPECT_EQ(app.widgets().release_line->text(),
                   "Последняя версия сайта: 2.6.4 · комплект загружен, SHA-256 и образы проверены");
         EXPECT_TRUE(app.progress_determinate());
         EXPECT_DOUBLE_EQ(app.progress_value(), 100);
         // The install button stays disabled here and is enabled only when Idle is applied.
         EXPECT_FALSE(app.widgets().install_button->isEnabled());  // follows at "idle"
     }},
    {"UpdateErrorBlocksButKeepsTheEarlierRelease",
     {events::Downloaded{downloaded("2.6.3")}, events::UpdateError{"Сайт недоступен."}},
     [](const App& app, const auto& seen) {
         // The update error clears readiness yet keeps the release, the minimum version and the
         // folder left by the earlier download.
         EXPECT_FALSE(app.online_ready());
         EXPECT_TRUE(app.current_release());
         EXPECT_EQ(app.minimum_version(), "2.6.3");
         EXPECT_EQ(app.widgets().folder_entry->text(),
                   QDir::toNativeSeparators("/cache/releases/2.6.3-42"));
         EXPECT_TRUE(app.progress_determinate());
         // The bar drops back to 0, and the error is logged with its prefix and shown once as a
         // critical dialog with the bare message.
         EXPECT_DOUBLE_EQ(app.progress_value(), 0);
         EXPECT_EQ(app.widgets().release_line->text(),
                   "Последняя версия не получена. Автоматическая установка старой версии заблокирована.");
         EXPECT_EQ(app.widgets().state_line->text(), "Ошибка загрузки с сайта; COM-порт не открывался.");
         EXPECT_EQ(log_text(app), "ОБНОВЛЕНИЕ: Сайт недоступен.\n");
         ASSERT_EQ(seen.size(), 1u);
         EXPECT_EQ(seen[0].icon, QMessageBox::Critical);
         EXPECT_EQ(seen[0].title, "Обновление не загружено");
         EXPECT_EQ(seen[0].text, "Сайт недоступен.");
     }},
    {"HealthyResultShowsTheAdvice",
     {events::Result{InstallResult{{"c", "m", 4194304}, {true, {}, "Запись, запуск и готовность сети подтверждены."}}}},
     [](const App& app, const auto& seen) {
         // A confirmed result puts its detail on the state line and in the log, fills the bar to
         // 100, and opens an information dialog.
         EXPECT_EQ(app.widgets().state_line->text(), "Запись, запуск и готовность сети подтверждены.");
         EXPECT_EQ(log_text(app), "Запись, запуск и готовность сети подтверждены.\n");
         EXPECT_DOUBLE_EQ(app.progress_value(), 100);
         ASSERT_EQ(seen.size(), 1u);
         EXPECT_EQ(seen[0].icon, QMessageBox::Information);
         EXPECT_EQ(seen[0].title, "Установка завершена");
         // The dialog text is the detail, a blank line, and the installed advice.
         EXPECT_EQ(seen[0].text, "Запись, запуск и готовность сети подтверждены.\n\n" +
                                     qtext(texts::INSTALLED_ADVICE));
         EXPECT_TRUE(seen[0].text.endsWith("или данным в панели доступа."));
     }},
    {"UnconfirmedResultWarnsWithTheDetailAlone",
     {events::Result{InstallResult{{"c", "m", 4194304}, {false, {}, "Прошивка записана, но устройство сообщило об ошибке запуска."}}}},
     [](const App& app, const auto& seen) {
         // An unconfirmed result still fills the bar to 100, but its warning dialog carries the
         // detail alone, without the advice.
         EXPECT_DOUBLE_EQ(app.progress_value(), 100);
         ASSERT_EQ(seen.size(), 1u);
         EXPECT_EQ(seen[0].icon, QMessageBox::Warning);
         EXPECT_EQ(seen[0].title, "Запуск не подтверждён");
         EXPECT_EQ(seen[0].text, "Прошивка записана, но устройство сообщило об ошибке запуска.");
     }},
    {"ErrorEndsWithTheConnectionAdvice",
     {events::Progress{70.0}, events::Error{"Нужна распознанная SPI flash 4, 8 или 16 МБ."}},
     [](const App& app, const auto& seen) {
         // An Error resets the bar from 70 to 0 and shows a critical dialog with the message, a
         // blank line and the connection advice.
         EXPECT_DOUBLE_EQ(app.progress_value(), 0);
         EXPECT_EQ(app.widgets().state_line->text(), "Операция не завершена. Подробности в журнале.");
         EXPECT_EQ(log_text(app), "ОШИБКА: Нужна распознанная SPI flash 4, 8 или 16 МБ.\n");
         ASSERT_EQ(seen.size(), 1u);
         EXPECT_EQ(seen[0].icon, QMessageBox::Critical);
         EXPECT_EQ(seen[0].title, "Операция не завершена");
         EXPECT_EQ(seen[0].text, "Нужна распознанная SPI flash 4, 8 или 16 МБ.\n\n" + ADVICE);
     }},
    {"ErrorWithEmptyMessage",
     {events::Error{""}},
     [](const App& app, const auto& seen) {
         // An empty message is still logged with its prefix and still opens a dialog, whose text
         // starts with the two newlines.
         EXPECT_EQ(log_text(app), "ОШИБКА: \n");
         ASSERT_EQ(seen.size(), 1u);
         EXPECT_EQ(seen[0].text, "\n\n" + ADVICE);
     }},
    {"IdleKeepsTheLastProgress",
     {events::Progress{100.0}, events::Idle{}},
     [](const App& app, const auto&) {
         // Idle after a determinate 100 leaves the bar at 100.
         EXPECT_TRUE(app.progress_determinate());
         EXPECT_DOUBLE_EQ(app.progress_value(), 100);
         EXPECT_EQ(app.widgets().progress->value(), 100);
     }},
    {"IdleAfterAStageLeavesZero",
     {events::Progress{60.0}, events::Stage{"s"}, events::Idle{}},
     [](const App& app, const auto&) {
         // After a Stage made the bar indeterminate, Idle restores it as determinate at 0, not at
         // the earlier 60.
         EXPECT_TRUE(app.progress_determinate());
         EXPECT_DOUBLE_EQ(app.progress_value(), 0);
         EXPECT_EQ(app.widgets().progress->value(), 0);
     }},
};

// Each row's name becomes the test's name, so names must be unique and valid as gtest identifiers.
INSTANTIATE_TEST_SUITE_P(Window, EventEffects, ::testing::ValuesIn(EFFECT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Each kind answers to its name, the text logs and tests know it by.
TEST(EventKinds, EachAnswersToItsName) {
    // One row per event type, each paired with the name kind() must return for it.
    const std::pair<WindowEvent, std::string_view> cases[] = {
        {events::Log{}, "log"},
        {events::Stage{}, "stage"},
        {events::ProgressLabel{}, "progress_label"},
        {events::Progress{}, "progress"},
        {events::Prompt{}, "prompt"},
        {events::Device{}, "device"},
        {events::Credentials{}, "credentials"},
        {events::Downloaded{}, "downloaded"},
        {events::ConfirmInstall{}, "confirm_install"},
        {events::Result{}, "result"},
        {events::UpdateError{}, "update_error"},
        {events::Error{}, "error"},
        {events::Idle{}, "idle"},
    };
    // Collecting the variant indices and comparing the count with variant_size means every
    // alternative has a row, so a new event type fails here until it is added.
    std::set<std::size_t> alternatives;
    for (const auto& [event, name] : cases) {
        EXPECT_EQ(kind(event), name);
        alternatives.insert(event.index());
    }
    EXPECT_EQ(alternatives.size(), std::variant_size_v<WindowEvent>);
}

// What an operation reports reaches the window as it was reported.
TEST(EventKinds, OperationEventsReachTheWindowUnchanged) {
    std::vector<WindowEvent> seen;
    // operation_emit adapts a window sink into the Emit that operations call.
    const Emit emit = operation_emit([&seen](WindowEvent event) { seen.push_back(std::move(event)); });
    emit(events::Stage{"Чтение flash перед записью"});
    emit(events::Progress{12.5});
    emit(events::Credentials{Credentials{{"AP", "secret"}}});
    ASSERT_EQ(seen.size(), 3u);
    // std::get throws when the alternative differs, so each check also confirms the event kept its
    // type.
    EXPECT_EQ(std::get<events::Stage>(seen[0]).text, "Чтение flash перед записью");
    EXPECT_DOUBLE_EQ(std::get<events::Progress>(seen[1]).percent, 12.5);
    EXPECT_EQ(std::get<events::Credentials>(seen[2]).credentials, (Credentials{{"AP", "secret"}}));
}

// A kind the window has no handling for cannot be sent to it at all (it once was, and was
// consumed without effect): neither a bare text nor an event type of its own.
struct UnknownKind {
    // Looks like an event, having a kind() and a text, but is not one of the variant's
    // alternatives.
    static constexpr std::string_view kind() { return "something-else"; }
    std::string text;
};
// Compile-time checks: neither a plain string nor the look-alike type converts to a WindowEvent,
// so such a send is rejected at build time.
static_assert(!std::is_constructible_v<WindowEvent, std::string>);
static_assert(!std::is_constructible_v<WindowEvent, UnknownKind>);

// Of 401 events queued at once, one tick applies 400 and leaves 1, which the next tick applies.
TEST_F(WindowTest, AppliesAtMost400EventsPerTick) {
    make_app();
    // Starts from a fresh tick so that all 401 events are queued before the next one.
    next_tick();
    for (int i = 1; i <= 401; ++i) app->emit(events::Log{std::to_string(i) + "\n"});
    const auto start = app->ticks();
    ASSERT_TRUE(wait_until([&] { return app->ticks() == start + 1; }));
    EXPECT_EQ(app->pending_events(), 1u);
    // 400 lines each ending in "\n" make 401 blocks, the last one empty.
    EXPECT_EQ(ui().log->document()->blockCount(), 401);  // 400 lines and the empty one after
    ASSERT_TRUE(wait_until([&] { return app->ticks() == start + 2; }));
    EXPECT_EQ(app->pending_events(), 0u);
    EXPECT_TRUE(log_text(*app).endsWith("400\n401\n"));
}

// Two ticks over an empty queue add no log text and open no dialog, and the pump keeps running.
TEST_F(WindowTest, EmptyQueueTickChangesNothingAndGoesOn) {
    make_app();
    next_tick();
    next_tick();
    EXPECT_TRUE(log_text(*app).isEmpty());
    EXPECT_TRUE(dialogs.seen().empty());
}

// A dialog opened while an event is applied stops the pump: during a 200 ms wait inside it, the
// log holds only the error line and the Log event behind it is still queued.
TEST_F(WindowTest, DialogOpenedByAnEventHoldsThePump) {
    make_app();
    QString log_while_open;
    std::size_t pending_while_open = 0;
    dialogs.on_dialog([&](const SeenDialog&) {
        QTest::qWait(200);  // several tick periods pass behind the dialog
        log_while_open = log_text(*app);
        pending_while_open = app->pending_events();
    });
    app->emit(events::Error{"E"});
    app->emit(events::Log{"after\n"});
    ASSERT_TRUE(wait_until([&] { return log_text(*app).contains("after"); }));
    EXPECT_EQ(log_while_open, "ОШИБКА: E\n");
    EXPECT_EQ(pending_while_open, 1u);
}

// Four threads each emit 250 numbered lines; all 1000 must arrive, and each thread's lines must
// keep their order, whatever the interleaving between threads.
TEST_F(WindowTest, EmitFromManyThreadsKeepsEveryEventInEachThreadsOrder) {
    make_app();
    const WindowEmit emit = app->emitter();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([emit, t] {
            for (int i = 0; i < 250; ++i) emit(events::Log{std::to_string(t) + ":" + std::to_string(i) + "\n"});
        });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(wait_until([this] { return app->pending_events() == 0; }));
    next_tick();
    const QStringList lines = log_text(*app).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1000);
    // The next index expected from each thread, advanced as that thread's lines are read.
    std::vector<int> next(4, 0);
    for (const QString& line : lines) {
        const int t = line.section(':', 0, 0).toInt();
        EXPECT_EQ(line.section(':', 1, 1).toInt(), next[t]++);
    }
}

}  // namespace
}  // namespace lumivane::testing
