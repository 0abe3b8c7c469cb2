// The system's wording of a failure on POSIX systems: errno values.
#include <cerrno>

#include "base/system_text.h"

namespace lumivane {

// Both of the standard library's categories hold errno values here.
std::string system_text(const std::error_code& error) {
    if (error.category() == std::generic_category() || error.category() == std::system_category())
        return error_number_text(error.value());
    return error.message();
}

std::error_code last_system_error() { return {errno, std::generic_category()}; }

}  // namespace lumivane
