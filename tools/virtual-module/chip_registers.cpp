#include "virtual-module/chip_registers.h"

#include "esp/chip_esp32.h"

namespace lumivane::virtual_module {

namespace chip = esp::esp32;

namespace {

// The pin sets SPI_ATTACH names by 0 and 1, from the ESP32 data sheet's IO MUX table.
const std::uint32_t DEFAULT_FLASH_PINS = chip::spi_pins(6, 7, 8, 9, 11);  // CLK, Q, D, HD, CS
const std::uint32_t HSPI_PINS = chip::spi_pins(14, 12, 13, 4, 15);

std::uint32_t pins_of(std::uint32_t attach_word) {
    if (attach_word == 0) return DEFAULT_FLASH_PINS;
    if (attach_word == 1) return HSPI_PINS;
    return attach_word;
}

}  // namespace

ChipRegisters::ChipRegisters(const Options& o)
    : magic_(o.chip == "ESP32-S3" ? 0x00000009 : chip::CHIP_MAGIC),
      flash_id_(std::uint32_t(o.capacity_code) << 16 | std::uint32_t(o.flash_type) << 8 | o.flash_manufacturer),
      flash_pins_(pins_of(o.flash_pins)) {
    // Revision: major 1 sets word3 bit 15, major 2 adds word5 bit 20, major 3 adds
    // APB_CTRL_DATE bit 31; the minor revision sits in word5 bits 24-25.
    bool bit0 = o.revision_major >= 1, bit1 = o.revision_major >= 2, bit2 = o.revision_major >= 3;
    efuse_[3] = std::uint32_t(o.package & 7) << 9 | std::uint32_t((o.package >> 3) & 1) << 2 | (bit0 ? 1u << 15 : 0);
    efuse_[5] = (bit1 ? 1u << 20 : 0) | std::uint32_t(o.revision_minor & 3) << 24;
    apb_ctrl_date_ = bit2 ? 0x80000000u | 0x16042000u : 0x16042000u;
    // MAC bytes 2..5 in word 1, bytes 0..1 in the low half of word 2 (CRC byte left 0).
    efuse_[1] = std::uint32_t(o.mac[2]) << 24 | std::uint32_t(o.mac[3]) << 16 | std::uint32_t(o.mac[4]) << 8 | o.mac[5];
    efuse_[2] = std::uint32_t(o.mac[0]) << 8 | o.mac[1];
    if (o.secure_boot) efuse_[6] |= 0x10;        // ABS_DONE_0
    if (o.flash_encryption) efuse_[0] |= 1u << 20;  // one bit of FLASH_CRYPT_CNT: odd, so on
    if (o.efuse_spi_pads) {
        // SPI_PAD_CONFIG: CLK, Q, D and CS in word 5 bits 0-19, HD in word 3 bits 4-8.
        std::uint32_t p = flash_pins_;
        std::uint32_t clk = p & 0x3F, q = (p >> 6) & 0x3F, d = (p >> 12) & 0x3F, cs = (p >> 18) & 0x3F, hd = (p >> 24) & 0x3F;
        efuse_[5] |= (clk & 0x1F) | (q & 0x1F) << 5 | (d & 0x1F) << 10 | (cs & 0x1F) << 15;
        efuse_[3] |= (hd & 0x1F) << 4;
    }
}

void ChipRegisters::attach_flash(std::uint32_t pins) { attached_pins_ = pins; }

std::uint32_t ChipRegisters::read(std::uint32_t address) const {
    if (address == chip::CHIP_DETECT_MAGIC_REG) return magic_;
    if (address >= chip::EFUSE_BLK0_BASE && address < chip::EFUSE_BLK0_BASE + 4 * 7 && address % 4 == 0)
        return efuse_[(address - chip::EFUSE_BLK0_BASE) / 4];
    if (address == chip::APB_CTRL_DATE) return apb_ctrl_date_;
    if (address == chip::UART0_CLKDIV) return 40000000u / uart_baud_;  // 40 MHz crystal
    auto it = spi_.find(address);
    return it == spi_.end() ? 0 : it->second;
}

void ChipRegisters::write(std::uint32_t address, std::uint32_t value, std::uint32_t mask) {
    if (address < chip::SPI_CMD || address > chip::SPI_W0 + 4 * 15) return;
    std::uint32_t old = read(address);
    spi_[address] = (old & ~mask) | (value & mask);
    if (address == chip::SPI_CMD && (spi_[address] & chip::SPI_CMD_USR)) run_spi_command();
}

void ChipRegisters::run_spi_command() {
    std::uint32_t user2 = read(chip::SPI_USER2);
    std::uint8_t command = static_cast<std::uint8_t>(user2 & 0xFF);
    std::uint32_t result = 0;
    if (command == chip::SPI_FLASH_RDID) {
        // On pins the flash is not wired to, the data line floats high.
        std::uint32_t id = pins_of(attached_pins_) == flash_pins_ ? flash_id_ : 0xFFFFFFFF;
        std::uint32_t bits = read(chip::SPI_MISO_DLEN) + 1;
        result = bits >= 32 ? id : id & ((1u << bits) - 1);
    }
    spi_[chip::SPI_W0] = result;
    spi_[chip::SPI_CMD] = 0;  // done at once
}

}  // namespace lumivane::virtual_module
