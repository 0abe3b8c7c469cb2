#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace lumivane {

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data);
std::array<std::uint8_t, 16> md5(std::span<const std::uint8_t> data);
// Lower-case hexadecimal.
std::string to_hex(std::span<const std::uint8_t> data);
inline std::string sha256_hex(std::span<const std::uint8_t> data) { return to_hex(sha256(data)); }

}  // namespace lumivane
