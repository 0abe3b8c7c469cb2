#pragma once
// The USB-UART bridges of ESP32 boards, by their USB ids: the chip's name and the driver that
// each system needs to make a serial port of it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumivane::serial {

struct UsbBridge {
    std::uint16_t vendor;
    std::uint16_t product;
    std::string_view name;            // "CP210x", "CH340"
    std::string_view linux_module;    // the kernel module that makes its port: "cp210x"
    std::string_view windows_driver;  // the driver to install on Windows, as the user looks for it
    // brltty (a service for braille displays) takes these ids for a display of its own, and
    // the port vanishes a second after it appeared.
    bool claimed_by_brltty;
};

// The system whose listing or device manager the user compares the ids with.
enum class DriverSystem { Linux, Windows };

// Null for a device that is no known bridge.
const UsbBridge* find_usb_bridge(std::uint16_t vendor, std::uint16_t product);

// A USB id as sysfs writes it: four hexadecimal digits ("10c4"); none for anything else.
std::optional<std::uint16_t> parse_usb_id(std::string_view text);

// The ids as the system shows them: "10c4:ea60" on Linux (lsusb, sysfs), "VID_10C4&PID_EA60"
// on Windows (the device manager's hardware ids).
std::string usb_id_text(std::uint16_t vendor, std::uint16_t product, DriverSystem system);

// The description of a USB serial port whose device gives no name of its own: the bridge's
// name where it is known ("Адаптер USB-UART CP210x (10c4:ea60)"), the bare ids otherwise.
std::string usb_port_description(std::uint16_t vendor, std::uint16_t product, DriverSystem system);

}  // namespace lumivane::serial
