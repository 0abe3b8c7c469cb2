#include "app/standard_output.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace lumivane {

bool has_standard_output() {
#ifdef _WIN32
    const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
#else
    return fcntl(STDOUT_FILENO, F_GETFD) != -1;
#endif
}

}  // namespace lumivane
