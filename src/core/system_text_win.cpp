// The system's wording of a failure on Windows, in the user's language.
#ifdef _WIN32
#include "text/wide_text_win.h"

#include "core/system_text.h"

namespace lumivane {

std::string system_text(const std::error_code& error) {
    if (error.category() != std::system_category()) return error.message();
    return windows_error_text(static_cast<DWORD>(error.value()));
}

std::error_code last_system_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

}  // namespace lumivane
#endif
