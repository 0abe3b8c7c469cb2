#pragma once
// How long the flash chip itself takes to erase and to program. Instant by default; the real
// figures are the typical ones of the Winbond W25Q32JV data sheet (AC electrical
// characteristics), the 4 MB flash of many ESP32 modules: sector erase (4 KiB) 45 ms,
// block erase (64 KiB) 150 ms, page program (256 bytes) 0.4 ms.
#include <chrono>

namespace lumivane::virtual_module {

struct FlashTimes {
    std::chrono::nanoseconds sector_erase{0};
    std::chrono::nanoseconds block_erase{0};
    std::chrono::nanoseconds page_program{0};
};

inline constexpr FlashTimes INSTANT_FLASH{};
inline constexpr FlashTimes W25Q32JV_TYPICAL{std::chrono::milliseconds(45), std::chrono::milliseconds(150),
                                             std::chrono::microseconds(400)};

}  // namespace lumivane::virtual_module
