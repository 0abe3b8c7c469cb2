#pragma once
// The fixed flash layout of a classic ESP32 with 4 MB of flash, and the installer's version.
#include <array>
#include <cstdint>
#include <string_view>

#include "project_version.h"

namespace lumivane {

inline constexpr std::string_view APP_VERSION = PROJECT_VERSION;

struct LayoutEntry {
    std::uint32_t offset;
    std::string_view file;
    std::string_view offset_text;  // lower-case hexadecimal with "0x", no leading zeros
};
// Flash order: the order of the images in a Release and of the per-image tests.
inline constexpr std::array<LayoutEntry, 4> LAYOUT{{
    {0x1000, "bootloader.bin", "0x1000"},
    {0x8000, "partitions.bin", "0x8000"},
    {0xE000, "ota_data_initial.bin", "0xe000"},
    {0x10000, "firmware.bin", "0x10000"},
}};

struct LimitEntry {
    std::uint32_t offset;
    std::uint32_t largest_size;
};
// Each image's slot: offset plus largest size keeps it out of its neighbours.
inline constexpr std::array<LimitEntry, 4> LIMITS{{
    {0x1000, 0x7000},
    {0x8000, 0x1000},
    {0xE000, 0x2000},
    {0x10000, 0x1D0000},
}};

struct FlashSetting {
    std::string_view name;
    std::string_view value;
};
inline constexpr std::array<FlashSetting, 3> SETTINGS{{
    {"flash_mode", "dio"},
    {"flash_size", "4MB"},
    {"flash_freq", "40m"},
}};

struct PartitionRow {
    std::string_view label;
    std::uint8_t type;
    std::uint8_t subtype;
    std::uint32_t offset;
    std::uint32_t size;
};
inline constexpr std::array<PartitionRow, 5> PARTITIONS{{
    {"nvs", 1, 0x02, 0x9000, 0x5000},
    {"otadata", 1, 0x00, 0xE000, 0x2000},
    {"app0", 0, 0x10, 0x10000, 0x1D0000},
    {"app1", 0, 0x11, 0x1E0000, 0x1D0000},
    {"spiffs", 1, 0x82, 0x3B0000, 0x50000},
}};

inline constexpr std::uint32_t OTA_DATA_SIZE = 0x2000;
inline constexpr std::uint64_t KIT_FLASH_BYTES = 0x400000;

}  // namespace lumivane
