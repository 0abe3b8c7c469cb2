// Reaching the console of a windowed program: which streams are reopened, where a console
// writer may cut UTF-8 text, and the program's arguments as UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/command_line_arguments.h"
#include "app/parent_console/parent_console.h"

namespace lumivane::testing {
namespace {

TEST(ConsoleAttach, OnlyStreamsThatLeadNowhereAreReopened) {
    struct Case {
        StandardHandles present;
        ConsoleAttachPlan expected;
    };
    const std::vector<Case> cases = {
        {{false, false}, {true, true, true}},   // started from a console window
        {{true, false}, {true, false, true}},   // output redirected, errors to the console
        {{false, true}, {true, true, false}},   // errors redirected, output to the console
        {{true, true}, {false, false, false}},  // both redirected: kept as they are
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plan_console_attach(c.present), c.expected)
            << "output " << c.present.output << ", error " << c.present.error;
    }
}

TEST(ConsoleWriter, CutsOnlyBetweenWholeUtf8Sequences) {
    const std::string cyrillic = "Отчёт";  // two bytes a letter
    const std::string euro = "\xE2\x82\xAC";
    const std::string emoji = "\xF0\x9F\x98\x80";
    struct Case {
        const char* name;
        std::string text;
        std::size_t expected;
    };
    const std::vector<Case> cases = {
        {"empty", "", 0},
        {"ASCII", "report\n", 7},
        {"whole two-byte letters", cyrillic, cyrillic.size()},
        {"two-byte letter cut", cyrillic.substr(0, cyrillic.size() - 1), cyrillic.size() - 2},
        {"lone lead byte", "a\xD0", 1},
        {"whole three-byte sign", "x" + euro, 4},
        {"three-byte sign after one byte", "x" + euro.substr(0, 1), 1},
        {"three-byte sign after two bytes", "x" + euro.substr(0, 2), 1},
        {"whole four-byte sign", "x" + emoji, 5},
        {"four-byte sign after one byte", "x" + emoji.substr(0, 1), 1},
        {"four-byte sign after two bytes", "x" + emoji.substr(0, 2), 1},
        {"four-byte sign after three bytes", "x" + emoji.substr(0, 3), 1},
        {"stray continuation bytes never complete", "\x80\x80\x80\x80", 4},
        {"byte that is no UTF-8 at all", "a\xFF", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(complete_utf8_prefix(c.text), c.expected) << c.name;
}

#ifndef _WIN32
TEST(CommandLineArguments, AreTheArgumentsAfterTheProgramName) {
    char program[] = "lumivane-installer";
    char report[] = "--report";
    char path[] = "/tmp/Отчёт.json";
    char* argv[] = {program, report, path, nullptr};
    EXPECT_EQ(command_line_arguments(3, argv), (std::vector<std::string>{"--report", "/tmp/Отчёт.json"}));
    EXPECT_TRUE(command_line_arguments(1, argv).empty());
}
#endif

}  // namespace
}  // namespace lumivane::testing
