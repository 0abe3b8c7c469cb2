#include "esp/chip_esp32.h"

#include <bit>
#include <cstdio>

namespace lumivane::esp::esp32 {

std::string chip_name_for_magic(std::uint32_t magic) {
    switch (magic) {
    case CHIP_MAGIC: return "ESP32";
    case 0xFFF0C101: return "ESP8266";
    case 0x000007C6: return "ESP32-S2";
    case 0x00000009: return "ESP32-S3";
    case 0x6921506F:
    case 0x1B31506F:
    case 0x4881606F:
    case 0x4361606F: return "ESP32-C3";
    case 0xD7B73E80: return "ESP32-H2";
    case 0x2CE0806F: return "ESP32-C6";
    default: {
        char text[128];
        std::snprintf(text, sizeof text, "неизвестный чип (код определения 0x%08X)", magic);
        return text;
    }
    }
}

int package_code(const Efuses& e) {
    std::uint32_t w3 = e.words[3];
    return static_cast<int>(((w3 >> 9) & 7) | (((w3 >> 2) & 1) << 3));
}

int major_revision(const Efuses& e) {
    unsigned bit0 = (e.words[3] >> 15) & 1;
    unsigned bit1 = (e.words[5] >> 20) & 1;
    unsigned bit2 = (e.apb_ctrl_date >> 31) & 1;
    switch (bit2 << 2 | bit1 << 1 | bit0) {
    case 1: return 1;
    case 3: return 2;
    case 7: return 3;
    default: return 0;
    }
}

int minor_revision(const Efuses& e) { return static_cast<int>((e.words[5] >> 24) & 3); }

std::string package_name(const Efuses& e) {
    bool single_core = e.words[3] & 1;
    bool rev3 = major_revision(e) == 3;
    switch (package_code(e)) {
    case 0: return single_core ? "ESP32-S0WDQ6" : rev3 ? "ESP32-D0WDQ6-V3" : "ESP32-D0WDQ6";
    case 1: return single_core ? "ESP32-S0WD" : rev3 ? "ESP32-D0WD-V3" : "ESP32-D0WD";
    case 2: return "ESP32-D2WD";
    case 4: return "ESP32-U4WDH";
    case 5: return rev3 ? "ESP32-PICO-V3" : "ESP32-PICO-D4";
    case 6: return "ESP32-PICO-V3-02";
    case 7: return "ESP32-D0WDR2-V3";
    default: return "ESP32 неизвестного исполнения";
    }
}

std::string chip_description(const Efuses& e) {
    return package_name(e) + " (ревизия v" + std::to_string(major_revision(e)) + "." +
           std::to_string(minor_revision(e)) + ")";
}

bool secure_boot_enabled(const Efuses& e) {
    std::uint32_t w6 = e.words[6];
    int revision = major_revision(e) * 100 + minor_revision(e);
    return (w6 & 0x10) || ((w6 & 0x20) && revision >= 300);
}

std::uint32_t spi_pad_config(const Efuses& e) {
    std::uint32_t w5 = e.words[5];
    std::uint32_t clk = w5 & 0x1F, q = (w5 >> 5) & 0x1F, d = (w5 >> 10) & 0x1F, cs = (w5 >> 15) & 0x1F;
    std::uint32_t hd = (e.words[3] >> 4) & 0x1F;
    if ((clk | q | d | cs | hd) == 0) return 0;
    // The fields hold the SPI_ATTACH encoding already (30 and 31 for GPIO32 and GPIO33).
    return hd << 24 | cs << 18 | d << 12 | q << 6 | clk;
}

bool flash_encryption_enabled(const Efuses& e) {
    return std::popcount((e.words[0] >> 20) & 0x7F) % 2 == 1;
}

std::array<std::uint8_t, 6> factory_mac(const Efuses& e) {
    std::uint32_t w1 = e.words[1], w2 = e.words[2];
    return {static_cast<std::uint8_t>(w2 >> 8), static_cast<std::uint8_t>(w2),       static_cast<std::uint8_t>(w1 >> 24),
            static_cast<std::uint8_t>(w1 >> 16), static_cast<std::uint8_t>(w1 >> 8), static_cast<std::uint8_t>(w1)};
}

std::optional<std::uint32_t> flash_size_for_capacity_code(std::uint8_t code) {
    if (code >= 0x12 && code <= 0x1C) return std::uint32_t(1) << code;
    return std::nullopt;
}

}  // namespace lumivane::esp::esp32
