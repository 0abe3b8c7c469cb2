// The command line, read the way the usual argument parsers read it.
#include <gtest/gtest.h>

#include "app/command_line.h"

namespace lumivane {
namespace {

// The usage line opens the help text and also opens every refusal on standard error, so changing
// it changes what all three tests expect.
const std::string USAGE = "usage: lumivane-installer [-h] [--self-test] [--report REPORT]\n";
// Help is compared byte for byte, including the environment section, so any change to the option
// descriptions or the environment note must be mirrored here.
const std::string HELP = USAGE +
                         "\nESP32 Lumivane USB installer\n\noptions:\n"
                         "  -h, --help       show this help message and exit\n"
                         "  --self-test      Validate online-only startup without firmware, network or\n"
                         "                   serial access\n"
                         "  --report REPORT  Self-test JSON output\n"
                         "\nWithout --self-test the window opens and --report changes nothing: no report\n"
                         "is written.\n"
                         "\nenvironment:\n"
                         "  LUMIVANE_RFC2217_PORTS\n"
                         "                   сетевые последовательные порты (RFC 2217), которые окно\n"
                         "                   показывает после портов этого компьютера, через запятую:\n"
                         "                   rfc2217://ХОСТ:ПОРТ[,rfc2217://ХОСТ:ПОРТ...]. Для модуля,\n"
                         "                   подключённого к другому компьютеру, или к Windows, когда\n"
                         "                   установщик запущен в WSL: там порт модуля открывает сервер\n"
                         "                   RFC 2217 (например, ser2net). Пример:\n"
                         "                   LUMIVANE_RFC2217_PORTS=rfc2217://192.168.1.20:4000\n";

// report is nullopt only when --report never appears; an empty string means it was given an empty
// value.
struct AcceptedCase {
    std::vector<std::string> arguments;
    bool self_test;
    std::optional<std::string> report;
};

// Long options match by unambiguous prefix ("--s", "--rep", "--r=") in both the "--report x" and
// "--report=x" forms; a later --report replaces an earlier one ("a.json" then "b.json" gives
// "b.json"); and "-" or "-5" still count as values rather than options.
TEST(CommandLine, AcceptsOptionsPrefixesAndBothValueForms) {
    const AcceptedCase cases[] = {
        {{}, false, std::nullopt},
        {{"--self-test"}, true, std::nullopt},
        {{"--self"}, true, std::nullopt},
        {{"--s"}, true, std::nullopt},
        {{"--self-test", "--report", "out.json"}, true, "out.json"},
        {{"--report=out.json", "--self-test"}, true, "out.json"},
        {{"--rep", "a.json", "--report", "b.json"}, false, "b.json"},
        {{"--r=", "--self-test"}, true, ""},
        {{"--report", "-"}, false, "-"},
        {{"--report", "-5"}, false, "-5"},
        {{"--self-test", "--self-test"}, true, std::nullopt},
    };
    // ASSERT stops this case before options is dereferenced, and prints the parser's error to show
    // why the case was refused.
    for (const AcceptedCase& c : cases) {
        const ParsedCommandLine parsed = parse_command_line(c.arguments);
        ASSERT_TRUE(parsed.options) << parsed.standard_error;
        EXPECT_EQ(parsed.options->self_test, c.self_test);
        EXPECT_EQ(parsed.options->report, c.report);
        EXPECT_TRUE(parsed.standard_output.empty());
        EXPECT_TRUE(parsed.standard_error.empty());
    }
}

// Help wins wherever it appears, even after another option or a stray word that alone would be
// refused with status 2.
TEST(CommandLine, HelpEndsWithStatusZero) {
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"-h"}, {"--help"}, {"--he"}, {"--self-test", "-h"}, {"stray", "--help"}}) {
        const ParsedCommandLine parsed = parse_command_line(arguments);
        EXPECT_FALSE(parsed.options);
        EXPECT_EQ(parsed.exit_status, 0);
        EXPECT_EQ(parsed.standard_output, HELP);
        EXPECT_TRUE(parsed.standard_error.empty());
    }
}

// error holds only the text after "lumivane-installer: error: ".
struct RefusedCase {
    std::vector<std::string> arguments;
    std::string error;
};

// Unknown words are collected into one message ("-x y") while known options beside them are still
// read; after "--" everything is positional; "--selftest" is not a prefix of "--self-test";
// --report refuses a following word that looks like an option, such as "--self-test" or "-h".
TEST(CommandLine, RefusesEverythingElseWithStatusTwo) {
    const RefusedCase cases[] = {
        {{"firmware.bin"}, "unrecognized arguments: firmware.bin"},
        {{"--flash"}, "unrecognized arguments: --flash"},
        {{"-x", "y", "--self-test"}, "unrecognized arguments: -x y"},
        {{"--self-test", "--", "--report"}, "unrecognized arguments: --report"},
        {{"--selftest"}, "unrecognized arguments: --selftest"},
        {{"-self-test"}, "unrecognized arguments: -self-test"},
        {{"--report"}, "argument --report: expected one argument"},
        {{"--report", "--self-test"}, "argument --report: expected one argument"},
        {{"--self-test=yes"}, "argument --self-test: ignored explicit argument 'yes'"},
        {{"--report", "-h"}, "argument --report: expected one argument"},
    };
    // Every refusal has the same shape: no options, status 2, nothing on standard output, and the
    // usage line followed by one error line on standard error.
    for (const RefusedCase& c : cases) {
        const ParsedCommandLine parsed = parse_command_line(c.arguments);
        EXPECT_FALSE(parsed.options);
        EXPECT_EQ(parsed.exit_status, 2);
        EXPECT_TRUE(parsed.standard_output.empty());
        EXPECT_EQ(parsed.standard_error, USAGE + "lumivane-installer: error: " + c.error + "\n");
    }
}

}  // namespace
}  // namespace lumivane
