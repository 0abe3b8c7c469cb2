/*
 * Turns a Windows error code into UTF-8 text from the system's wide-character messages, falling
 * back to a numbered message when none exists.
 */
#ifdef _WIN32
#include "text/wide_text_win.h"

namespace lumivane {

std::string windows_error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // A failed lookup leaves buffer null, and the view then starts empty.
    std::wstring_view text(buffer ? buffer : L"", buffer ? length : 0);
    // The system's messages end in a line break.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.remove_suffix(1);
    std::string result = text.empty() ? "ошибка Windows " + std::to_string(code) : utf8_from_wide(text);
    LocalFree(buffer);
    return result;
}

}  // namespace lumivane
#endif
