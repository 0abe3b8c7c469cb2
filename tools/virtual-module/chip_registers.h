#pragma once
// The registers a host reads and writes through READ_REG/WRITE_REG: the detection word, the
// eFuses, the revision bit in APB_CTRL_DATE, the UART divider and enough of SPI1 to answer
// the flash's read-id command.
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
    std::uint32_t flash_id() const { return flash_id_; }
    std::uint32_t efuse_word(int n) const { return efuse_[n]; }

private:
    void run_spi_command();

    std::uint32_t magic_;
    std::array<std::uint32_t, 7> efuse_{};
    std::uint32_t apb_ctrl_date_ = 0;
    std::uint32_t flash_id_;
    std::uint32_t uart_baud_ = 115200;
    std::map<std::uint32_t, std::uint32_t> spi_;  // SPI1 registers as written
};

}  // namespace lumivane::virtual_module
