// The Unicode command line of a Windows process, split the way the toolkit splits it.
#include "base/wide_text_win.h"

#include <shellapi.h>

#include "base/command_line_arguments.h"

namespace lumivane {

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(utf8_from_wide(wide[i]));
    LocalFree(wide);
    return arguments;
}

}  // namespace lumivane
