#pragma once
// Figures in the bootloader client's log lines, written the Russian way ("93,4 с").
#include <chrono>
#include <cstdint>
#include <string>

namespace lumivane::esp {

// A number with the given digits after a decimal comma.
std::string decimal(double value, int digits);

// A transfer quicker than this is summed up without its time and speed.
inline constexpr std::chrono::milliseconds MEANINGFUL_TRANSFER_TIME{100};

// "{done}: 4 194 304 байта за 93,4 с (359,2 кбит/с)". The one line that sums up a read, a write
// or a verification: bytes, seconds and the effective speed; "{done}: 4096 байт менее чем за
// 0,1 с" when it took less than MEANINGFUL_TRANSFER_TIME.
std::string transfer_summary(const std::string& done, std::uint64_t bytes, std::chrono::steady_clock::duration elapsed);

}  // namespace lumivane::esp
