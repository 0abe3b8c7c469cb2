#pragma once
// Windows speaks UTF-16; the program's texts are UTF-8. Both directions, and the system's
// wording of its error codes, for the Windows platform files of every library: a sequence
// that is not valid text becomes U+FFFD, never a failure.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/utf16_text.h"

namespace lumivane {

// Windows' wchar_t is a UTF-16 unit: the one converter of base/utf16_text.h serves.
static_assert(sizeof(wchar_t) == sizeof(char16_t));
inline std::string utf8_from_wide(std::wstring_view wide) {
    return utf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

// A text the system hands over as a zero-terminated pointer, which may be null.
inline std::string utf8_from_wide(const wchar_t* wide) {
    return wide ? utf8_from_wide(std::wstring_view(wide)) : std::string();
}

inline std::wstring wide_from_utf8(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int length = static_cast<int>(utf8.size());
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), size);
    return wide;
}

// FormatMessageW's wording of a GetLastError (or WSAGetLastError) code, without the line break
// that ends it: in Russian where the system has its Russian texts (a Russian Windows, or its
// language pack), else in the user's language; WinHTTP's own codes (12001 to 12192) from
// WinHTTP's table. None when the system has no text for the code. The standard library's
// message() of such a code goes through the ANSI code page instead.
std::optional<std::string> windows_message(DWORD code);

// windows_message, or "ошибка Windows N" when the system has no text for the code.
std::string windows_error_text(DWORD code);

// The same for an NTSTATUS, as CNG answers: ntdll's wording, else that of the GetLastError
// code the status stands for; none when neither has one.
std::optional<std::string> windows_status_message(LONG status);

}  // namespace lumivane
#endif
