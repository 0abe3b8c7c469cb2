#pragma once
// What Windows tells of its serial ports, in its own UTF-16, and the port list made of it.
// Plain code: the Windows listing (port_list_win.cpp) fills the records, and the conversion
// is the same wherever it is built and tested.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serial/port_list.h"

namespace lumivane::serial {

// One device of the Ports class as SetupAPI reports it.
struct PortRecord {
    std::u16string port_name;      // "COM3", the PortName of its device key (LPT ports have one too)
    std::u16string friendly_name;  // "Silicon Labs CP210x USB to UART Bridge (COM3)"; may be empty
    std::u16string description;    // the device description, for a device without a friendly name
    std::u16string hardware_id;    // its first hardware id: "USB\VID_10C4&PID_EA60&REV_0100"
};

// One value of the registry's HARDWARE\DEVICEMAP\SERIALCOMM: every COM port that a driver
// has made, with its kernel device ("\Device\Silabser0", "\Device\Serial0").
struct SerialCommEntry {
    std::u16string device_object;
    std::u16string port_name;
};

struct UsbIds {
    std::uint16_t vendor;
    std::uint16_t product;
    bool operator==(const UsbIds&) const = default;
};

// The VID_xxxx and PID_xxxx of a hardware id ("USB\VID_10C4&PID_EA60&REV_0100",
// "FTDIBUS\COMPORT&VID_0403&PID_6001"); none for a device that is not on USB.
std::optional<UsbIds> usb_ids(std::u16string_view hardware_id);

// The COM ports among the records, described by their friendly names without the "(COM3)"
// that Windows appends; then the ports that only the SERIALCOMM map knows (drivers that keep
// out of the Ports class, and every port under Wine).
std::vector<PortInfo> ports_from_records(const std::vector<PortRecord>& records,
                                         const std::vector<SerialCommEntry>& serialcomm);

}  // namespace lumivane::serial
