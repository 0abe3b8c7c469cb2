// The USB devices present, with the device manager's problem code of each: a bridge whose
// driver is not installed is there, under "Other devices", with code 28.
#include "serial/setup_devices_win.h"

#include <cfgmgr32.h>

#include "serial/driver_advice.h"

namespace lumivane::serial {

DriverFacts read_driver_facts() {
    DriverFacts facts;
    facts.system = DriverSystem::Windows;
    std::vector<UsbDeviceRecord> records;
    HDEVINFO devices = SetupDiGetClassDevsW(nullptr, L"USB", nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) return facts;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        UsbDeviceRecord record{device_property(devices, device, SPDRP_HARDWAREID), device_port_name(devices, device)};
        ULONG status = 0;
        ULONG problem = 0;
        if (CM_Get_DevNode_Status(&status, &problem, device.DevInst, 0) == CR_SUCCESS && (status & DN_HAS_PROBLEM))
            record.problem_code = problem;
        records.push_back(record);
    }
    SetupDiDestroyDeviceInfoList(devices);
    facts.devices = bridge_devices_from_records(records);
    return facts;
}

}  // namespace lumivane::serial
