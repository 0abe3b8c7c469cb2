#include "common/option_reader.h"

#include <iostream>
#include <utility>

#include "base/command_line_arguments.h"

namespace lumivane::tools {
namespace {

bool is_help(const std::string& argument) { return argument == "-h" || argument == "--help"; }

// "-x" and "--x" are options; "-" alone is an operand (it names standard input or output).
bool looks_like_option(const std::string& argument) { return argument.size() > 1 && argument[0] == '-'; }

struct Refusal {
    std::string problem;
};

}  // namespace

OptionReader::OptionReader(std::string program, std::string usage)
    : program_(std::move(program)), usage_(std::move(usage)) {}

OptionReader& OptionReader::flag(const std::string& name, bool& target) {
    options_.push_back({name, false, [&target](const std::string&) { target = true; }});
    return *this;
}

OptionReader& OptionReader::value(const std::string& name, std::function<void(const std::string&)> take) {
    options_.push_back({name, true, std::move(take)});
    return *this;
}

OptionReader& OptionReader::text(const std::string& name, std::string& target) {
    return value(name, [&target](const std::string& text) { target = text; });
}

OptionReader& OptionReader::operands(std::vector<std::string>& target, std::size_t least, std::size_t most,
                                     std::string meaning) {
    operands_ = &target;
    least_operands_ = least;
    most_operands_ = most;
    operand_meaning_ = std::move(meaning);
    return *this;
}

const OptionReader::Option* OptionReader::find(const std::string& name) const {
    for (const Option& option : options_)
        if (option.name == name) return &option;
    return nullptr;
}

std::optional<int> OptionReader::read(const std::vector<std::string>& arguments, std::ostream& out,
                                      std::ostream& err) const {
    // The usage wins over everything else on the line, so that asking for it never starts
    // the program's work, whatever else was typed.
    for (const std::string& argument : arguments) {
        if (argument == "--") break;
        if (is_help(argument)) {
            out << usage_ << std::flush;
            return 0;
        }
    }
    if (const auto problem = refusal(arguments)) return refuse(*problem, err);
    return std::nullopt;
}

std::optional<std::string> OptionReader::refusal(const std::vector<std::string>& arguments) const {
    std::vector<std::string> operands;
    try {
        bool options_ended = false;
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            const std::string& argument = arguments[i];
            if (options_ended || !looks_like_option(argument)) {
                operands.push_back(argument);
                continue;
            }
            if (argument == "--") {
                options_ended = true;
                continue;
            }
            const std::size_t equals = argument.find('=');
            const std::string name = argument.substr(0, equals);
            if (name == "--help" && equals != std::string::npos) throw Refusal{"--help takes no value"};
            const Option* option = argument.rfind("--", 0) == 0 ? find(name) : nullptr;
            if (!option) throw Refusal{"unknown option \"" + name + "\""};
            std::string value;
            if (!option->takes_value) {
                if (equals != std::string::npos) throw Refusal{name + " takes no value"};
            } else if (equals != std::string::npos) {
                value = argument.substr(equals + 1);
            } else if (i + 1 < arguments.size() && arguments[i + 1].rfind("--", 0) != 0) {
                // A value that begins with "--" is taken for the next option; NAME=VALUE passes one.
                value = arguments[++i];
            } else {
                throw Refusal{name + " needs a value"};
            }
            try {
                option->take(value);
            } catch (const std::invalid_argument& error) {
                throw Refusal{name + ": " + error.what()};
            }
        }
        if (operands.size() < least_operands_ || operands.size() > most_operands_) {
            if (!operands_ || most_operands_ == 0) throw Refusal{"unexpected argument \"" + operands.front() + "\""};
            if (operands.size() < least_operands_) throw Refusal{"missing " + operand_meaning_};
            throw Refusal{"expected only " + operand_meaning_ + ", got " + std::to_string(operands.size()) + " arguments"};
        }
    } catch (const Refusal& refused) {
        return refused.problem;
    }
    if (operands_) *operands_ = std::move(operands);
    return std::nullopt;
}

std::optional<int> OptionReader::read(int argc, char** argv) const {
    return read(command_line_arguments(argc, argv), std::cout, std::cerr);
}

int OptionReader::refuse(const std::string& problem, std::ostream& err) const {
    err << program_ << ": " << problem << " (" << program_ << " --help shows the usage)" << std::endl;
    return 2;
}

int OptionReader::refuse(const std::string& problem) const { return refuse(problem, std::cerr); }

}  // namespace lumivane::tools
