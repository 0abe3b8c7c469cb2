#pragma once
// Figures in the bootloader client's log lines, written the Russian way ("93,4 с").
#include <chrono>
#include <cstdint>
#include <string>

namespace lumivane::esp {

// A number with the given digits after a decimal comma.
std::string decimal(double value, int digits);

// "{done}: 4 194 304 байта за 93,4 с (359,2 кбит/с)". The one line that sums up a read, a write
// or a verification: bytes, seconds and the effective speed.
std::string transfer_summary(const std::string& done, std::uint64_t bytes, std::chrono::steady_clock::duration elapsed);

}  // namespace lumivane::esp
