#pragma once
// Builds well-formed ESP32 application images, partition tables and OTA data for sample kits.
#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace lumivane::kitgen {

struct Segment {
    std::uint32_t load_address;
    Bytes data;
};

struct ImageSpec {
    std::uint8_t flash_mode = 0x02;       // DIO
    std::uint8_t flash_size_freq = 0x20;  // 4 MB, 40 MHz
    std::uint16_t chip_id = 0;            // classic ESP32
    bool hash_appended = true;
    std::uint32_t entry_point = 0x40080400;
    std::vector<Segment> segments;
};

// Header, segments, zero fill, checksum byte ending on a 16-byte boundary, and the
// SHA-256 of everything before it when hash_appended is set.
Bytes build_image(const ImageSpec& spec);

// The 256-byte esp_app_desc that an application's first segment starts with.
Bytes app_descriptor(const std::string& version, const std::string& project = "esp32_wifi_kestrahelm");

// Deterministic filler that compresses about as well as firmware code does.
Bytes firmware_like_bytes(std::size_t size, std::uint32_t seed);

struct PartitionEntry {
    std::string label;
    std::uint8_t type;
    std::uint8_t subtype;
    std::uint32_t offset;
    std::uint32_t size;
    std::uint32_t flags = 0;
};
std::vector<PartitionEntry> pinned_partitions();
// Entries, then the MD5 record, then 0xFF up to `total_size` bytes (ESP-IDF writes 0xC00).
Bytes partition_table(const std::vector<PartitionEntry>& entries, bool with_md5 = true, std::size_t total_size = 0xC00);
Bytes partition_entry(const PartitionEntry& entry);

Bytes blank_ota_data();

}  // namespace lumivane::kitgen
