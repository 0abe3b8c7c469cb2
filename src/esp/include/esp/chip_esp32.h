#pragma once
// Facts of the classic ESP32 as the serial loaders expose them: register addresses, the
// detection word, and the eFuse fields behind the chip description, security state and MAC.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace lumivane::esp::esp32 {

// A ROM word that differs per chip family.
inline constexpr std::uint32_t CHIP_DETECT_MAGIC_REG = 0x40001000;
inline constexpr std::uint32_t CHIP_MAGIC = 0x00F01D83;

inline constexpr std::uint32_t EFUSE_BLK0_BASE = 0x3FF5A000;  // word n at base + 4n
inline constexpr int EFUSE_WORDS = 7;
inline constexpr std::uint32_t APB_CTRL_DATE = 0x3FF6607C;    // bit 31 is revision bit 2
inline constexpr std::uint32_t UART0_CLKDIV = 0x3FF40014;

// SPI1, which both loaders leave usable for user commands such as reading the JEDEC id.
inline constexpr std::uint32_t SPI_CMD = 0x3FF42000;
inline constexpr std::uint32_t SPI_ADDR = 0x3FF42004;
inline constexpr std::uint32_t SPI_USER = 0x3FF4201C;
inline constexpr std::uint32_t SPI_USER1 = 0x3FF42020;
inline constexpr std::uint32_t SPI_USER2 = 0x3FF42024;
inline constexpr std::uint32_t SPI_MOSI_DLEN = 0x3FF42028;
inline constexpr std::uint32_t SPI_MISO_DLEN = 0x3FF4202C;
inline constexpr std::uint32_t SPI_W0 = 0x3FF42080;
inline constexpr std::uint32_t SPI_CMD_USR = 1u << 18;
inline constexpr std::uint32_t SPI_USR_COMMAND = 1u << 31;
inline constexpr std::uint32_t SPI_USR_MISO = 1u << 28;
inline constexpr std::uint8_t SPI_FLASH_RDID = 0x9F;

// SPI_ATTACH's word for a set of flash pins: 6-bit fields HD << 24 | CS << 18 | D << 12 |
// Q << 6 | CLK, where GPIO32 and GPIO33 are written as 30 and 31.
constexpr std::uint32_t spi_pins(unsigned clk, unsigned q, unsigned d, unsigned hd, unsigned cs) {
    auto field = [](unsigned gpio) -> std::uint32_t { return gpio == 32 ? 30 : gpio == 33 ? 31 : gpio & 0x3F; };
    return field(hd) << 24 | field(cs) << 18 | field(d) << 12 | field(q) << 6 | field(clk);
}
// Where the ESP32-PICO-D4 wires its internal flash.
inline constexpr std::uint32_t PICO_D4_SPI_PINS = spi_pins(6, 17, 8, 11, 16);

// A JEDEC id that means no flash answered, as on pins the flash is not wired to.
constexpr bool flash_id_missing(std::uint32_t id) {
    id &= 0xFFFFFF;
    return id == 0x000000 || id == 0xFFFFFF || id == 0xFFFF3F;
}

// The chip family for a detection word: "ESP32" for the classic chip, another name for the
// others we know, and a text with the word for the rest.
std::string chip_name_for_magic(std::uint32_t magic);

struct Efuses {
    std::array<std::uint32_t, EFUSE_WORDS> words{};  // block 0, words 0..6
    std::uint32_t apb_ctrl_date = 0;
};

int package_code(const Efuses& e);
int major_revision(const Efuses& e);
int minor_revision(const Efuses& e);
std::string package_name(const Efuses& e);
// Such as "ESP32-D0WD-V3 (ревизия v3.1)".
std::string chip_description(const Efuses& e);
// ABS_DONE_0, or ABS_DONE_1 on chips of revision 3.0 and later.
bool secure_boot_enabled(const Efuses& e);
// The flash pins burnt into the SPI pad eFuses as an SPI_ATTACH word, or 0 (the default
// pins) when none are.
std::uint32_t spi_pad_config(const Efuses& e);
// An odd number of bits set in FLASH_CRYPT_CNT.
bool flash_encryption_enabled(const Efuses& e);
std::array<std::uint8_t, 6> factory_mac(const Efuses& e);

// Bytes of flash for a JEDEC capacity code (bits 16..23 of the id), or nothing when the
// code names no size we know.
std::optional<std::uint32_t> flash_size_for_capacity_code(std::uint8_t code);

}  // namespace lumivane::esp::esp32
