#pragma once
// Texts of the system for the serial layer's Windows files: always through the wide calls,
// so the user's language arrives whole rather than through the ANSI code page.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

#include "serial/utf16_text.h"

namespace lumivane::serial {

// wchar_t is UTF-16 on Windows.
inline std::string utf8_from_wide(std::wstring_view text) {
    return utf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

inline std::wstring wide_from_utf8(std::string_view text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), size);
    return wide;
}

// FormatMessageW's wording of a GetLastError code, without the line break that ends it;
// "Windows error N" when the system has no text for it.
std::string windows_error_text(DWORD code);

}  // namespace lumivane::serial
#endif
