// The COM ports of this machine without opening any of them (opening a USB port can reset
// the module on it): SetupAPI's Ports class for names and USB ids, and the registry's
// SERIALCOMM map for the ports that no device of that class stands for. Wide calls only:
// the names are Windows' own, often in the user's language.
#include "serial/setup_devices_win.h"

#include <initguid.h>
// initguid.h first: devguid.h then defines the class GUIDs it declares.
#include <devguid.h>

#include "serial/port_list.h"
#include "serial/port_records.h"

namespace lumivane::serial {
namespace {

std::vector<PortRecord> ports_class_records() {
    std::vector<PortRecord> records;
    HDEVINFO devices = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) return records;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        records.push_back({device_port_name(devices, device), device_property(devices, device, SPDRP_FRIENDLYNAME),
                           device_property(devices, device, SPDRP_DEVICEDESC),
                           device_property(devices, device, SPDRP_HARDWAREID)});
    }
    SetupDiDestroyDeviceInfoList(devices);
    return records;
}

std::vector<SerialCommEntry> serialcomm_entries() {
    std::vector<SerialCommEntry> entries;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return entries;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256] = {};
        DWORD name_length = 256;
        wchar_t value[64] = {};
        DWORD value_size = sizeof value - sizeof(wchar_t);
        DWORD type = 0;
        const LONG result =
            RegEnumValueW(key, index, name, &name_length, nullptr, &type, reinterpret_cast<BYTE*>(value), &value_size);
        if (result == ERROR_NO_MORE_ITEMS) break;
        if (result != ERROR_SUCCESS || type != REG_SZ) continue;
        entries.push_back({as_utf16(std::wstring_view(name, name_length)), as_utf16(value)});
    }
    RegCloseKey(key);
    return entries;
}

}  // namespace

std::vector<PortInfo> list_local_ports() { return ports_from_records(ports_class_records(), serialcomm_entries()); }

}  // namespace lumivane::serial
