// The command-line reader that every tool and benchmark uses.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "common/option_reader.h"

namespace {

using lumivane::tools::OptionReader;

const std::string USAGE = "usage: lumivane-sample [--seed N] [--name TEXT] [--quiet] FILE...\n\nA sample.\n";

// What one reading left behind.
struct Outcome {
    std::optional<int> status;
    std::string out, err;
    std::uint64_t seed = 12;
    std::string name;
    bool quiet = false;
    std::vector<std::string> files;
};

Outcome read(const std::vector<std::string>& arguments) {
    Outcome o;
    OptionReader reader("lumivane-sample", USAGE);
    reader.number("--seed", o.seed, std::uint64_t{1}, std::uint64_t{1000})
        .text("--name", o.name)
        .flag("--quiet", o.quiet)
        .operands(o.files, 1, 2, "one or two files");
    std::ostringstream out, err;
    o.status = reader.read(arguments, out, err);
    o.out = out.str();
    o.err = err.str();
    return o;
}

TEST(OptionReader, TakesOptionsInEitherFormAndOperandsInOrder) {
    const Outcome spaced = read({"a", "--seed", "7", "--name", "x y", "--quiet", "b"});
    EXPECT_FALSE(spaced.status);
    EXPECT_EQ(spaced.seed, 7u);
    EXPECT_EQ(spaced.name, "x y");
    EXPECT_TRUE(spaced.quiet);
    EXPECT_EQ(spaced.files, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(spaced.out + spaced.err, "");

    const Outcome attached = read({"--seed=0x10", "--name=--dashes", "a"});
    EXPECT_FALSE(attached.status);
    EXPECT_EQ(attached.seed, 16u);
    EXPECT_EQ(attached.name, "--dashes");

    const Outcome defaults = read({"--", "-file"});  // after "--" everything is an operand
    EXPECT_FALSE(defaults.status);
    EXPECT_EQ(defaults.seed, 12u);
    EXPECT_EQ(defaults.files, (std::vector<std::string>{"-file"}));
}

TEST(OptionReader, HelpAnywhereShowsTheUsageAndEndsWithStatusZero) {
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"a", "--help"}, {"--no-such-option", "-h"}, {"--seed", "abc", "--help"},
             {"--name", "--help"}}) {
        const Outcome o = read(arguments);
        EXPECT_EQ(o.status, 0) << arguments.back();
        EXPECT_EQ(o.out, USAGE);
        EXPECT_EQ(o.err, "");
        EXPECT_TRUE(o.files.empty());
    }
    // After "--" it is a file name like any other.
    EXPECT_FALSE(read({"--", "--help"}).status);
}

TEST(OptionReader, RefusesWithOneLineAndStatusTwo) {
    struct Case {
        std::vector<std::string> arguments;
        std::string problem;
    };
    const Case cases[] = {
        {{"a", "--sed", "3"}, "unknown option \"--sed\""},
        {{"a", "-q"}, "unknown option \"-q\""},
        {{"a", "--seed", "abc"}, "--seed: expected a whole number from 1 to 1000, got \"abc\""},
        {{"a", "--seed", "0"}, "--seed: expected a whole number from 1 to 1000, got \"0\""},
        {{"a", "--seed", "1001"}, "--seed: expected a whole number from 1 to 1000, got \"1001\""},
        {{"a", "--seed", "-5"}, "--seed: expected a whole number from 1 to 1000, got \"-5\""},
        {{"a", "--seed", "7x"}, "--seed: expected a whole number from 1 to 1000, got \"7x\""},
        {{"a", "--seed="}, "--seed: expected a whole number from 1 to 1000, got \"\""},
        {{"a", "--seed"}, "--seed needs a value"},
        {{"a", "--name", "--quiet"}, "--name needs a value"},
        {{"a", "--quiet=yes"}, "--quiet takes no value"},
        {{"a", "--help=1"}, "--help takes no value"},
        {{}, "missing one or two files"},
        {{"a", "b", "c"}, "expected only one or two files, got 3 arguments"},
    };
    for (const Case& c : cases) {
        const Outcome o = read(c.arguments);
        EXPECT_EQ(o.status, 2) << c.problem;
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "lumivane-sample: " + c.problem + " (lumivane-sample --help shows the usage)\n");
    }
}

TEST(OptionReader, RefusesOperandsWhereNoneAreTaken) {
    OptionReader reader("lumivane-plain", "usage: lumivane-plain\n");
    std::ostringstream out, err;
    EXPECT_FALSE(reader.read({}, out, err));
    EXPECT_EQ(reader.read({"5000"}, out, err), 2);
    EXPECT_EQ(err.str(), "lumivane-plain: unexpected argument \"5000\" (lumivane-plain --help shows the usage)\n");
    EXPECT_EQ(out.str(), "");
}

TEST(OptionReader, ValueCheckOfTheProgramNamesWhatIsWrong) {
    std::string version;
    OptionReader reader("lumivane-sample", USAGE);
    reader.value("--version", [&](const std::string& text) {
        if (text.find('.') == std::string::npos) throw std::invalid_argument("not a version: \"" + text + "\"");
        version = text;
    });
    std::ostringstream out, err;
    EXPECT_FALSE(reader.read({"--version", "2.6.3"}, out, err));
    EXPECT_EQ(version, "2.6.3");
    EXPECT_EQ(reader.read({"--version", "2"}, out, err), 2);
    EXPECT_EQ(err.str(), "lumivane-sample: --version: not a version: \"2\" (lumivane-sample --help shows the usage)\n");
}

TEST(OptionReader, RefusalInTheCallersOwnProcessSaysTheSameWithoutPrinting) {
    std::uint64_t seed = 12;
    std::vector<std::string> files;
    OptionReader reader("lumivane-sample", USAGE);
    reader.number("--seed", seed, std::uint64_t{1}, std::uint64_t{1000}).operands(files, 1, 2, "one or two files");
    EXPECT_EQ(reader.refusal({"a", "--seed", "abc"}), "--seed: expected a whole number from 1 to 1000, got \"abc\"");
    // Help is nobody's to print here: an option like any unknown one.
    EXPECT_EQ(reader.refusal({"a", "--help"}), "unknown option \"--help\"");
    EXPECT_EQ(reader.refusal({}), "missing one or two files");
    EXPECT_EQ(reader.refusal({"a", "--seed=7", "b"}), std::nullopt);
    EXPECT_EQ(seed, 7u);
    EXPECT_EQ(files, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
