// The system's wording of a failure on Windows. The standard library's own message() of a
// GetLastError code goes through the ANSI code page; FormatMessageW gives the user's
// language, which becomes UTF-8 here.
#ifdef _WIN32
#include "core/wide_text_win.h"

#include <string_view>

#include "core/system_text.h"

namespace lumivane {

std::string system_text(const std::error_code& error) {
    if (error.category() != std::system_category()) return error.message();
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(error.value()), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring_view text(buffer ? buffer : L"", length);
    // The system's messages end in a line break.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.remove_suffix(1);
    std::string result = text.empty() ? "ошибка Windows " + std::to_string(error.value()) : utf8_from_wide(text);
    LocalFree(buffer);
    return result;
}

std::error_code last_system_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

}  // namespace lumivane
#endif
