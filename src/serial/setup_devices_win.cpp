/*
 * Reads device text from SetupAPI and from the device's registry key, returning it as UTF-16. Any
 * failure gives an empty string.
 */
#include "serial/setup_devices_win.h"

namespace lumivane::serial {
std::u16string device_property(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property) {
    DWORD type = 0;
    DWORD size = 0;
    // This first call passes no buffer; it only learns the size in bytes and the value's type.
    SetupDiGetDeviceRegistryPropertyW(devices, &device, property, &type, nullptr, 0, &size);
    if (size == 0 || (type != REG_SZ && type != REG_MULTI_SZ)) return {};
    // Room for a terminating zero that the registry may have left out.
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    if (!SetupDiGetDeviceRegistryPropertyW(devices, &device, property, &type, reinterpret_cast<BYTE*>(value.data()),
                                           size, nullptr))
        return {};
    // c_str stops at the first zero, so a REG_MULTI_SZ yields only its first entry.
    return as_utf16(value.c_str());
}

std::u16string device_port_name(HDEVINFO devices, SP_DEVINFO_DATA& device) {
    HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
    if (key == INVALID_HANDLE_VALUE) return {};
    wchar_t value[64] = {};
    // The size offered leaves the last wchar_t zero, so the name is always terminated. A longer
    // value fails the query and gives an empty name.
    DWORD size = sizeof value - sizeof(wchar_t);
    DWORD type = 0;
    std::u16string name;
    if (RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
        type == REG_SZ)
        name = as_utf16(value);
    RegCloseKey(key);
    return name;
}

}  // namespace lumivane::serial
