#pragma once
// How long the flash chip itself takes to erase, to program and to be read. Instant by
// default, which keeps tests quick; the real figures are the typical ones of the Winbond
// W25Q32JV data sheet (AC electrical characteristics), the 4 MB flash of many ESP32 modules:
// sector erase (4 KiB) 45 ms, block erase (64 KiB) 150 ms, page program (256 bytes) 0.4 ms.
// A read goes as the classic ESP32 reads its flash in the kit's "dio" mode at "40m": one SPI
// transaction per 64 bytes (its data buffer), each a Dual I/O Fast Read of 8 command clocks,
// 12 address and 4 mode clocks on two lines and 256 data clocks, 280 clocks at 40 MHz: 7 us,
// about 9 MB/s.
#include <chrono>
#include <cstdint>

namespace lumivane::virtual_module {

struct FlashTimes {
    std::chrono::nanoseconds sector_erase{0};
    std::chrono::nanoseconds block_erase{0};
    std::chrono::nanoseconds page_program{0};
    std::chrono::nanoseconds read_transaction{0};  // READ_BYTES at most
    static constexpr std::uint32_t READ_BYTES = 64;
};

inline constexpr FlashTimes INSTANT_FLASH{};
inline constexpr FlashTimes W25Q32JV_TYPICAL{std::chrono::milliseconds(45), std::chrono::milliseconds(150),
                                             std::chrono::microseconds(400), std::chrono::microseconds(7)};

}  // namespace lumivane::virtual_module
