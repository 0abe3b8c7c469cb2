// Outside Windows the arguments arrive as the bytes the user typed, UTF-8 on any current system.
#include "base/command_line_arguments.h"

namespace lumivane {

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

}  // namespace lumivane
