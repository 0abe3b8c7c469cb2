// The windowed program's command-line output on Windows, through a real windowed program
// (console-probe.exe beside this test): redirected streams are kept and carry UTF-8, a
// program without a console prints nowhere and still ends normally, and one started from a
// console writes its Russian text into that console.
#ifdef _WIN32
#include "support/child_console_win.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumivane::testing {
namespace {

const std::string ARGUMENTS_LINE = "arguments [--report][C:\\Отчёты\\отчёт 1.json]";
const std::string ERROR_LINE = "ошибка: отчёт не записан";
constexpr DWORD HAD_OUTPUT = 10, HAD_NO_OUTPUT = 20;

Launched launch(const std::string& arguments, bool output_pipe, bool error_pipe, DWORD flags = 0) {
    return testing::launch(program_beside_test(L"console-probe.exe"), arguments, output_pipe, error_pipe, flags);
}

const std::string REPORT_ARGUMENTS = "--report \"C:\\Отчёты\\отчёт 1.json\"";

TEST(ConsoleOutput, RedirectedStreamsAreKeptAndCarryUtf8) {
    const Launched launched = launch(REPORT_ARGUMENTS, true, true);
    EXPECT_EQ(launched.status, HAD_OUTPUT);
    EXPECT_EQ(text_lines(launched.out), std::vector<std::string>{ARGUMENTS_LINE});
    EXPECT_EQ(text_lines(launched.err), std::vector<std::string>{ERROR_LINE});
}

TEST(ConsoleOutput, WithoutAConsoleNothingIsPrintedAndTheProgramEnds) {
    // The probe starts itself again from a windowed parent that has no console of its own.
    const Launched launched = launch("--from-windowed-parent", false, false, DETACHED_PROCESS);
    EXPECT_EQ(launched.status, HAD_NO_OUTPUT);
}

TEST(ConsoleOutput, ProgramStartedFromAConsoleWritesIntoIt) {
    const OwnConsole console;
    REQUIRE_OWN_CONSOLE(console);
    const SHORT first_row = console.cursor_row();
    const Launched launched = launch(REPORT_ARGUMENTS, false, false);
    EXPECT_EQ(launched.status, HAD_OUTPUT);
    EXPECT_EQ(console.rows_since(first_row), (std::vector<std::string>{ARGUMENTS_LINE, ERROR_LINE}));
}

TEST(ConsoleOutput, OnlyTheStreamThatLeadsNowhereJoinsTheConsole) {
    const OwnConsole console;
    REQUIRE_OWN_CONSOLE(console);
    const SHORT first_row = console.cursor_row();
    const Launched launched = launch(REPORT_ARGUMENTS, true, false);
    EXPECT_EQ(launched.status, HAD_OUTPUT);
    EXPECT_EQ(text_lines(launched.out), std::vector<std::string>{ARGUMENTS_LINE});
    EXPECT_EQ(console.rows_since(first_row), std::vector<std::string>{ERROR_LINE});
}

}  // namespace
}  // namespace lumivane::testing
#endif
