#pragma once
// SetupAPI's answers about one device, in the system's UTF-16, for the Windows listing and
// the driver check.
#ifdef _WIN32
#include "base/wide_text_win.h"

#include <setupapi.h>

#include <string>
#include <string_view>

namespace lumivane::serial {

// wchar_t is UTF-16 on Windows: the system's text, as the platform-free listing code takes it.
inline std::u16string as_utf16(std::wstring_view text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.data()), text.size());
}

// A REG_SZ or REG_MULTI_SZ property (SPDRP_FRIENDLYNAME, SPDRP_HARDWAREID...); for a list,
// its first entry. Empty when the device has none.
std::u16string device_property(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property);

// "COM3", from the device's own registry key; empty for a device without a port (or without
// a driver yet).
std::u16string device_port_name(HDEVINFO devices, SP_DEVINFO_DATA& device);

}  // namespace lumivane::serial
#endif
