/*
 * Recognises USB serial bridge chips by vendor and product id and words port descriptions for
 * them. find_usb_bridge searches a fixed table for an exact id pair, and parse_usb_id reads a
 * four-digit hex id. usb_id_text prints a pair in the Windows style or a colon style.
 * usb_port_description joins these and names the chip when the table knows it.
 */
#include "serial/usb_bridges.h"

#include <cstdio>

namespace lumivane::serial {
namespace {

constexpr std::string_view SILABS = "драйвер Silicon Labs CP210x (CP210x Universal Windows Driver, silabs.com)";
constexpr std::string_view WCH_CH341 = "драйвер WCH CH341SER (wch-ic.com)";
constexpr std::string_view WCH_CH343 = "драйвер WCH CH343SER (wch-ic.com)";
constexpr std::string_view FTDI = "драйвер FTDI VCP (ftdichip.com)";

// brltty's device rules name the CH340, the CP210x and the FT232R among its displays' ids.
constexpr UsbBridge BRIDGES[] = {
    {0x10C4, 0xEA60, "CP210x", "cp210x", SILABS, true},
    {0x10C4, 0xEA70, "CP2105", "cp210x", SILABS, false},
    {0x1A86, 0x7523, "CH340", "ch341", WCH_CH341, true},
    {0x1A86, 0x5523, "CH341", "ch341", WCH_CH341, true},
    {0x1A86, 0x55D4, "CH9102", "cdc_acm", WCH_CH343, false},
    {0x1A86, 0x55D3, "CH343", "cdc_acm", WCH_CH343, false},
    {0x0403, 0x6001, "FT232R", "ftdi_sio", FTDI, true},
    {0x0403, 0x6010, "FT2232", "ftdi_sio", FTDI, false},
    {0x0403, 0x6014, "FT232H", "ftdi_sio", FTDI, false},
    {0x0403, 0x6015, "FT231X", "ftdi_sio", FTDI, false},
};

}  // namespace

// Returns a pointer into the static table, which stays valid for the whole run, or nullptr for an
// unknown pair; the first match wins.
const UsbBridge* find_usb_bridge(std::uint16_t vendor, std::uint16_t product) {
    for (const UsbBridge& bridge : BRIDGES) {
        if (bridge.vendor == vendor && bridge.product == product) return &bridge;
    }
    return nullptr;
}

// Accepts exactly four hex digits of either case, so "1a2b" and "1A2B" both give 0x1A2B (1·4096 +
// 10·256 + 2·16 + 11 = 6699). "1a2", "0x1a" and "+1a2" give nullopt, and four digits cannot exceed
// 0xFFFF.
std::optional<std::uint16_t> parse_usb_id(std::string_view text) {
    if (text.size() != 4) return std::nullopt;
    std::uint16_t value = 0;
    for (char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return std::nullopt;
        value = static_cast<std::uint16_t>(value * 16 + digit);
    }
    return value;
}

// The Windows style gives uppercase VID_1A2B&PID_3C4D and the other gives lowercase 1a2b:3c4d; the
// longer form, 17 characters, fits the 24-byte buffer.
std::string usb_id_text(std::uint16_t vendor, std::uint16_t product, DriverSystem system) {
    char text[24];
    std::snprintf(text, sizeof text, system == DriverSystem::Windows ? "VID_%04X&PID_%04X" : "%04x:%04x", vendor, product);
    return text;
}

// Known bridges are named along with their id; unknown ones get a generic description with the id
// only.
std::string usb_port_description(std::uint16_t vendor, std::uint16_t product, DriverSystem system) {
    if (const UsbBridge* bridge = find_usb_bridge(vendor, product))
        return "Адаптер USB-UART " + std::string(bridge->name) + " (" + usb_id_text(vendor, product, system) + ")";
    return "Последовательный порт USB " + usb_id_text(vendor, product, system);
}

}  // namespace lumivane::serial
