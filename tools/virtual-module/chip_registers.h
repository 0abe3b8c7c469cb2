#pragma once
// The registers a host reads and writes through READ_REG/WRITE_REG: the detection word, the
// eFuses, the revision bit in APB_CTRL_DATE, the UART divider and enough of SPI1 to answer
// the flash's read-id command, which answers only when SPI1 is attached to the pins the flash
// is wired to.
#include <array>
#include <cstdint>
#include <map>

#include "virtual-module/options.h"

namespace lumivane::virtual_module {

class ChipRegisters {
public:
    explicit ChipRegisters(const Options& options);

    std::uint32_t read(std::uint32_t address) const;
    void write(std::uint32_t address, std::uint32_t value, std::uint32_t mask);
    void set_uart_baud(std::uint32_t baud) { uart_baud_ = baud; }
    std::uint32_t uart_baud() const { return uart_baud_; }
    // SPI_ATTACH's pin word: 0 the default flash pins, 1 the HSPI pins, else pins packed as
    // HD << 24 | CS << 18 | D << 12 | Q << 6 | CLK.
    void attach_flash(std::uint32_t pins);
    // After a reset SPI1 uses the default pins again.
    void power_on() { attached_pins_ = 0; }
    std::uint32_t flash_id() const { return flash_id_; }
    std::uint32_t efuse_word(int n) const { return efuse_[n]; }

private:
    void run_spi_command();

    std::uint32_t magic_;
    std::array<std::uint32_t, 7> efuse_{};
    std::uint32_t apb_ctrl_date_ = 0;
    std::uint32_t flash_id_;
    std::uint32_t flash_pins_;         // where the flash is wired, packed as in SPI_ATTACH
    std::uint32_t attached_pins_ = 0;  // what SPI1 uses now
    std::uint32_t uart_baud_ = 115200;
    std::map<std::uint32_t, std::uint32_t> spi_;  // SPI1 registers as written
};

}  // namespace lumivane::virtual_module
