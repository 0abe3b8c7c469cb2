#pragma once
// The system's own wording of a failure, as UTF-8 text that can be shown to the user:
// FormatMessageW on Windows (in Russian where the system has it, else in the user's
// language), and for errno values our own Russian words where the file code meets them.
#include <string>
#include <system_error>

namespace lumivane {

// Error values in std::generic_category are errno values; on Windows std::system_category
// holds GetLastError codes.
std::string system_text(const std::error_code& error);

// The wording of an errno value: ours for the values that the file code meets (the C
// library's is English on Windows), the library's for any other (system_text.cpp).
std::string error_number_text(int value);

// The failure of the calling thread's last system call: errno, or GetLastError on Windows.
std::error_code last_system_error();

}  // namespace lumivane
