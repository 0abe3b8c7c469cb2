#include "app/command_line.h"

#include <algorithm>
#include <regex>
#include <string_view>

namespace lumivane {
namespace {

const std::string USAGE =
    std::string("usage: ") + PROGRAM_NAME + " [-h] [--self-test] [--report REPORT]\n";

// Laid out for an 80-column terminal: help texts start in column 19 and wrap at 78.
const std::string HELP = USAGE +
                         "\n"
                         "ESP32 Lumivane USB installer\n"
                         "\n"
                         "options:\n"
                         "  -h, --help       show this help message and exit\n"
                         "  --self-test      Validate online-only startup without firmware, network or\n"
                         "                   serial access\n"
                         "  --report REPORT  Self-test JSON output\n"
                         "\n"
                         "Without --self-test the window opens and --report changes nothing: no report\n"
                         "is written.\n"
                         "\n"
                         "environment:\n"
                         "  LUMIVANE_RFC2217_PORTS\n"
                         "                   сетевые последовательные порты (RFC 2217), которые окно\n"
                         "                   показывает после портов этого компьютера, через запятую:\n"
                         "                   rfc2217://ХОСТ:ПОРТ[,rfc2217://ХОСТ:ПОРТ...]. Для модуля,\n"
                         "                   подключённого к другому компьютеру, или к Windows, когда\n"
                         "                   установщик запущен в WSL: там порт модуля открывает сервер\n"
                         "                   RFC 2217 (например, ser2net). Пример:\n"
                         "                   LUMIVANE_RFC2217_PORTS=rfc2217://192.168.1.20:4000\n";

enum class Option { Help, SelfTest, Report };

struct LongOption {
    std::string_view name;
    Option option;
};
constexpr LongOption LONG_OPTIONS[] = {
    {"--help", Option::Help},
    {"--self-test", Option::SelfTest},
    {"--report", Option::Report},
};

ParsedCommandLine refuse(const std::string& message) {
    ParsedCommandLine parsed;
    parsed.exit_status = 2;
    parsed.standard_error = USAGE + PROGRAM_NAME + ": error: " + message + "\n";
    return parsed;
}

// An argument that the parser would take for an option rather than a value.
// A negative number is a value, since no option here looks like one.
bool looks_like_option(const std::string& argument) {
    static const std::regex negative_number("^-\\d+$|^-\\d*\\.\\d+$");
    return argument.size() > 1 && argument[0] == '-' && !std::regex_match(argument, negative_number);
}

struct Match {
    std::optional<Option> option;
    std::string ambiguity;  // non-empty when the prefix names several options
};

Match match_long(std::string_view name) {
    for (const LongOption& candidate : LONG_OPTIONS) {
        if (candidate.name == name) return {candidate.option, {}};
    }
    std::vector<std::string_view> hits;
    for (const LongOption& candidate : LONG_OPTIONS) {
        if (candidate.name.substr(0, name.size()) == name) hits.push_back(candidate.name);
    }
    if (hits.size() == 1) {
        for (const LongOption& candidate : LONG_OPTIONS) {
            if (candidate.name == hits.front()) return {candidate.option, {}};
        }
    }
    if (hits.size() > 1) {
        std::string list;
        for (std::string_view hit : hits) list += (list.empty() ? "" : ", ") + std::string(hit);
        return {std::nullopt, "ambiguous option: " + std::string(name) + " could match " + list};
    }
    return {};
}

}  // namespace

ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments) {
    CommandLine options;
    std::vector<std::string> unrecognized;
    bool options_ended = false;

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (options_ended || !looks_like_option(argument)) {
            unrecognized.push_back(argument);
            continue;
        }
        if (argument == "--") {
            options_ended = true;
            continue;
        }
        if (argument == "-h") {
            ParsedCommandLine parsed;
            parsed.standard_output = HELP;
            return parsed;
        }
        if (argument.rfind("--", 0) != 0) {
            unrecognized.push_back(argument);
            continue;
        }

        const std::size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        const std::optional<std::string> attached =
            equals == std::string::npos ? std::nullopt
                                        : std::optional<std::string>(argument.substr(equals + 1));
        const Match match = match_long(name);
        if (!match.ambiguity.empty()) return refuse(match.ambiguity);
        if (!match.option) {
            unrecognized.push_back(argument);
            continue;
        }
        switch (*match.option) {
            case Option::Help:
                if (attached) return refuse("argument -h/--help: ignored explicit argument '" + *attached + "'");
                {
                    ParsedCommandLine parsed;
                    parsed.standard_output = HELP;
                    return parsed;
                }
            case Option::SelfTest:
                if (attached) return refuse("argument --self-test: ignored explicit argument '" + *attached + "'");
                options.self_test = true;
                break;
            case Option::Report:
                if (attached) {
                    options.report = *attached;
                } else if (i + 1 < arguments.size() && !looks_like_option(arguments[i + 1])) {
                    options.report = arguments[++i];
                } else {
                    return refuse("argument --report: expected one argument");
                }
                break;
        }
    }

    if (!unrecognized.empty()) {
        std::string list;
        for (const std::string& argument : unrecognized) list += (list.empty() ? "" : " ") + argument;
        return refuse("unrecognized arguments: " + list);
    }
    ParsedCommandLine parsed;
    parsed.options = options;
    return parsed;
}

}  // namespace lumivane
