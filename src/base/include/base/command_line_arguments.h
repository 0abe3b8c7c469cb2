#pragma once
// The program's arguments as UTF-8 text.
#include <string>
#include <vector>

namespace lumivane {

// Without the program's name. On Windows they are read from the process's own Unicode
// command line, since `argv` holds them in the ANSI code page, where letters outside it
// (a Cyrillic report path on an English system, say) are already lost.
std::vector<std::string> command_line_arguments(int argc, char** argv);

}  // namespace lumivane
