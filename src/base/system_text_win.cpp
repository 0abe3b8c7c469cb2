// The system's wording of a failure on Windows.
#include "base/wide_text_win.h"

#include "base/system_text.h"

namespace lumivane {

// std::system_category holds GetLastError codes; the C library's errno values come in
// std::generic_category (the MinGW runtime's file functions among them).
std::string system_text(const std::error_code& error) {
    if (error.category() == std::system_category()) return windows_error_text(static_cast<DWORD>(error.value()));
    if (error.category() == std::generic_category()) return error_number_text(error.value());
    return error.message();
}

std::error_code last_system_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

}  // namespace lumivane
