#pragma once
// The program's command line, read the way the usual argument parsers read it: long options
// may be shortened to any unambiguous prefix, "--opt=value" and "--opt value" both work, and
// anything else is refused with the usage line.
#include <optional>
#include <string>
#include <vector>

namespace lumivane {

struct CommandLine {
    bool self_test = false;
    std::optional<std::string> report;
};

// Either options to run with, or an exit: help (status 0, text for standard output) or a
// refused argument (status 2, text for standard error).
struct ParsedCommandLine {
    std::optional<CommandLine> options;
    int exit_status = 0;
    std::string standard_output;
    std::string standard_error;
};

inline constexpr const char* PROGRAM_NAME = "lumivane-installer";

// `arguments` excludes the program name.
ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments);

}  // namespace lumivane
