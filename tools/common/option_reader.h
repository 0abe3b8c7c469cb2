#pragma once
// The command line of a tool, benchmark or helper program, read one way for all of them:
// `-h`/`--help` anywhere prints the usage on standard output and ends the program with
// status 0 before anything is done; an unknown option, a missing or malformed value or a
// wrong number of operands is refused with one line on standard error and status 2.
#include <charconv>
#include <concepts>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumivane::tools {

class OptionReader {
public:
    // `usage` is the whole help text; its first line reads "usage: PROGRAM ...".
    OptionReader(std::string program, std::string usage);

    // --NAME, without a value.
    OptionReader& flag(const std::string& name, bool& target);
    // --NAME VALUE or --NAME=VALUE, each time it is given; `take` throws std::invalid_argument
    // with a text that says what is wrong with the value.
    OptionReader& value(const std::string& name, std::function<void(const std::string&)> take);
    OptionReader& text(const std::string& name, std::string& target);
    // A whole number in decimal (or hexadecimal after "0x") from `least` to `most`.
    template <std::unsigned_integral Number>
    OptionReader& number(const std::string& name, Number& target, Number least = 0,
                         Number most = std::numeric_limits<Number>::max());
    // The arguments that are not options, in order: from `least` to `most` of them, described
    // in a refusal by `meaning` (e.g. "one output folder").
    OptionReader& operands(std::vector<std::string>& target, std::size_t least, std::size_t most, std::string meaning);

    // Reads the arguments (without the program's name). Empty: the program goes on with what
    // was read. Otherwise the program ends with this status: 0 after the usage on `out`, 2 after
    // the refusal on `err`.
    std::optional<int> read(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) const;
    // The same with the process's own arguments and streams.
    std::optional<int> read(int argc, char** argv) const;
    // For a caller that reads a command line in its own process: the arguments read as `read`
    // reads them, but with -h and --help unknown and nothing written. Empty when they hold,
    // else the problem that `read` would refuse them with (without the program's name).
    std::optional<std::string> refusal(const std::vector<std::string>& arguments) const;

    // For what only the program can judge after reading (a required option missing, say):
    // the refusal line on `err`, and status 2.
    int refuse(const std::string& problem, std::ostream& err) const;
    int refuse(const std::string& problem) const;

    const std::string& usage() const { return usage_; }

private:
    struct Option {
        std::string name;
        bool takes_value;
        std::function<void(const std::string&)> take;
    };
    const Option* find(const std::string& name) const;

    std::string program_;
    std::string usage_;
    std::vector<Option> options_;
    std::vector<std::string>* operands_ = nullptr;
    std::size_t least_operands_ = 0, most_operands_ = 0;
    std::string operand_meaning_;
};

// The text of a whole number as `Number`, or nothing when it is not one or lies outside.
template <std::unsigned_integral Number>
std::optional<Number> whole_number(const std::string& text, Number least, Number most) {
    const bool hexadecimal = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* first = text.data() + (hexadecimal ? 2 : 0);
    const char* last = text.data() + text.size();
    Number value{};
    const auto [end, error] = std::from_chars(first, last, value, hexadecimal ? 16 : 10);
    if (first == last || error != std::errc() || end != last || value < least || value > most) return std::nullopt;
    return value;
}

template <std::unsigned_integral Number>
OptionReader& OptionReader::number(const std::string& name, Number& target, Number least, Number most) {
    return value(name, [&target, least, most](const std::string& text) {
        const auto read = whole_number(text, least, most);
        if (!read)
            throw std::invalid_argument("expected a whole number from " + std::to_string(least) + " to " +
                                        std::to_string(most) + ", got \"" + text + "\"");
        target = *read;
    });
}

}  // namespace lumivane::tools
