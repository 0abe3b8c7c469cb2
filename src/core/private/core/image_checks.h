#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace lumivane {

// Header of a classic-ESP32 image with the pinned flash settings; ends with validate_image.
void validate_header(std::span<const std::uint8_t> data, const std::string& name);
// Structure, checksum and appended SHA-256 through the image parser.
void validate_image(std::span<const std::uint8_t> data, const std::string& name);
// The application descriptor's magic, version and project name.
void validate_descriptor(std::span<const std::uint8_t> app, const std::string& version);

inline constexpr std::string_view PROJECT_NAME = "esp32_wifi_kestrahelm";
inline constexpr std::uint32_t APP_DESC_MAGIC = 0xABCD5432;

}  // namespace lumivane
