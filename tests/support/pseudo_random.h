#pragma once
// Bytes that look random and are the same on every run (xorshift32 from a fixed seed): data
// that no pattern in the code under test can happen to match.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumivane::testing {

inline std::vector<std::uint8_t> pseudo_random_bytes(std::size_t size, std::uint32_t seed = 0x12345678) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t x = seed;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return bytes;
}

}  // namespace lumivane::testing
