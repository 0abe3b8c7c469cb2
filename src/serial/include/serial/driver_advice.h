#pragma once
// A board plugged in whose USB-UART bridge has no working driver gives no port, and the
// user sees only an empty list. The system still knows the USB device: this names the bridge
// and what to do, without opening any port.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "serial/usb_bridges.h"

namespace lumivane::serial {

// One USB device of a known bridge as the system sees it, whatever its state.
struct BridgeDevice {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    // Its serial port ("/dev/ttyUSB0", "COM3"); empty when the system made none.
    std::string port;
    // Linux: the driver bound to its interface ("cp210x", "usbfs" for a program that took the
    // device for itself); empty when none is.
    std::string interface_driver;
    // Windows: the device manager's problem code; 0 while the device works.
    std::uint32_t problem_code = 0;
};

struct DriverFacts {
    DriverSystem system = DriverSystem::Linux;
    std::vector<BridgeDevice> devices;
    // Linux: brltty (a service for braille displays) is installed. Ubuntu's takes a CH340, a
    // CP210x or an FT232R for a display, and the port vanishes a second after it appeared.
    bool brltty_installed = false;
};

// One Russian line for the log when a known bridge is present without its port: the bridge
// and what to do. Nothing when every bridge present has its port.
std::optional<std::string> missing_driver_advice(const DriverFacts& facts);

// The known bridges among the USB devices of a sysfs folder (/sys/bus/usb/devices): their
// ttys and the drivers bound to their interfaces.
std::vector<BridgeDevice> bridge_devices_in_sysfs(const std::filesystem::path& usb_devices);

// One USB device as SetupAPI reports it.
struct UsbDeviceRecord {
    std::u16string hardware_id;    // "USB\VID_1A86&PID_7523&REV_0264"
    std::u16string port_name;      // the PortName of its device key; empty without a driver
    std::uint32_t problem_code = 0;
};
// The known bridges among the records.
std::vector<BridgeDevice> bridge_devices_from_records(const std::vector<UsbDeviceRecord>& records);

// This machine's facts (driver_facts_linux.cpp, driver_facts_win.cpp).
DriverFacts read_driver_facts();

// The line for this machine; nothing when all is well or the system cannot tell.
std::optional<std::string> driver_advice();

}  // namespace lumivane::serial
