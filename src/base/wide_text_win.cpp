#include "base/wide_text_win.h"

#include <initializer_list>

namespace lumivane {
namespace {

// Russian first: FormatMessageW with no language asked for follows the Windows display
// language, which is English on many machines of Russian-speaking users.
constexpr std::initializer_list<DWORD> LANGUAGES = {MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT), 0};

// The message of `code` in a message table: the system's, or a module's (nullptr: the
// system's alone).
std::optional<std::string> message_from(HMODULE module, DWORD code) {
    const DWORD source = module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
    for (const DWORD language : LANGUAGES) {
        wchar_t* buffer = nullptr;
        const DWORD length =
            FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | source | FORMAT_MESSAGE_IGNORE_INSERTS, module, code,
                           language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        std::wstring_view text(buffer ? buffer : L"", buffer ? length : 0);
        // The system's messages end in a line break.
        while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
            text.remove_suffix(1);
        std::optional<std::string> result;
        if (!text.empty()) result = utf8_from_wide(text);
        LocalFree(buffer);
        if (result) return result;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> windows_message(DWORD code) {
    if (auto text = message_from(nullptr, code)) return text;
    // WinHTTP keeps the texts of its codes in its own table; the module is there once the
    // program uses WinHTTP.
    if (code >= 12000 && code < 13000) {
        if (const HMODULE winhttp = GetModuleHandleW(L"winhttp.dll")) return message_from(winhttp, code);
    }
    return std::nullopt;
}

std::string windows_error_text(DWORD code) {
    return windows_message(code).value_or("ошибка Windows " + std::to_string(code));
}

std::optional<std::string> windows_status_message(LONG status) {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return std::nullopt;
    if (auto text = message_from(ntdll, static_cast<DWORD>(status))) return text;
    using ToDosError = ULONG(WINAPI*)(LONG);
    const auto to_dos_error =
        reinterpret_cast<ToDosError>(reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
    if (!to_dos_error) return std::nullopt;
    // ERROR_MR_MID_NOT_FOUND: the status stands for no such code.
    const ULONG code = to_dos_error(status);
    if (code == ERROR_MR_MID_NOT_FOUND) return std::nullopt;
    return windows_message(code);
}

}  // namespace lumivane
