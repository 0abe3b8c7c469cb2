#pragma once
// Plain records that the module operations return.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lumivane {

struct Device {
    std::string chip;          // the chip description, such as "ESP32-D0WD-V3 (ревизия v3.1)"
    std::string mac;           // "AA:BB:CC:DD:EE:FF"
    std::uint64_t flash_bytes;  // 4, 8 or 16 MiB

    friend bool operator==(const Device&, const Device&) = default;
};

// Keys in the order of first appearance, each with its last value.
using Credentials = std::vector<std::pair<std::string, std::string>>;

struct BootResult {
    bool boot_ok = false;
    Credentials credentials;
    std::string detail;

    friend bool operator==(const BootResult&, const BootResult&) = default;
};

// The record an installation returns: the device, then the boot result.
struct InstallResult {
    Device device;
    BootResult boot;

    friend bool operator==(const InstallResult&, const InstallResult&) = default;
};

}  // namespace lumivane
