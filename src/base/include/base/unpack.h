/*
 * Little-endian 16- and 32-bit reads from a byte span at an offset, each checked first so that
 * short data throws an Unpack fault naming width, offset and size.
 */
#pragma once
// Little-endian fixed-width reads that fail with an Unpack fault instead of reading past the end.
#include <cstdint>
#include <span>
#include <string>

#include "base/errors.h"
#include "base/counts.h"

namespace lumivane {

inline void require_bytes(std::span<const std::uint8_t> data, std::size_t at, std::size_t width) {
    // Testing `at` first keeps `size - at` from wrapping around, where `at + width` could
    // overflow.
    if (at > data.size() || data.size() - at < width)
        throw Fault(Fault::Kind::Unpack, "нужно " + text::count(width, text::nouns::BYTE) + ", начиная с позиции " +
                                             std::to_string(at) + ", а всего данных " +
                                             text::count(data.size(), text::nouns::BYTE));
}

inline std::uint16_t unpack_u16(std::span<const std::uint8_t> data, std::size_t at) {
    require_bytes(data, at, 2);
    // Bytes 0x34, 0x12 read as 0x1234.
    return std::uint16_t(data[at] | data[at + 1] << 8);
}

inline std::uint32_t unpack_u32(std::span<const std::uint8_t> data, std::size_t at) {
    require_bytes(data, at, 4);
    // Each byte is widened to 32 bits before shifting, since a byte promoted to int and shifted by
    // 24 could overflow.
    return std::uint32_t(data[at]) | std::uint32_t(data[at + 1]) << 8 | std::uint32_t(data[at + 2]) << 16 |
           std::uint32_t(data[at + 3]) << 24;
}

}  // namespace lumivane
