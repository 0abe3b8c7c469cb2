#pragma once
// Flash images for the tests: an ESP32 application image whose descriptor carries a version,
// and filler data that compresses like firmware does.
#include <cstdint>
#include <string>
#include <vector>

namespace lumivane::esp::testing {

using Bytes = std::vector<std::uint8_t>;

// Deterministic bytes with some repetition, so that zlib shrinks them about as much as it
// shrinks real firmware (roughly 60 %).
inline Bytes firmware_like(std::size_t size, std::uint32_t seed) {
    Bytes out(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Mostly small values and runs, as in code and constant tables.
        std::uint8_t v = static_cast<std::uint8_t>(x);
        out[i] = (v & 0x80) ? static_cast<std::uint8_t>(v & 0x0F) : (i > 16 ? out[i - 16] : v);
    }
    return out;
}

// An application image: header (DIO, 4MB, 40m, chip 0), one segment starting with the
// application descriptor, checksum and no appended digest; padded with firmware-like bytes
// to about size.
inline Bytes application_image(const std::string& version, std::size_t size = 4096) {
    Bytes segment(256, 0);
    const std::uint32_t magic = 0xABCD5432;
    for (int i = 0; i < 4; ++i) segment[i] = static_cast<std::uint8_t>(magic >> (8 * i));
    for (std::size_t i = 0; i < version.size() && i < 31; ++i) segment[16 + i] = static_cast<std::uint8_t>(version[i]);
    const std::string project = "kestrahelm";
    for (std::size_t i = 0; i < project.size(); ++i) segment[48 + i] = static_cast<std::uint8_t>(project[i]);
    std::size_t body = size > 300 ? (size - 300) / 4 * 4 : 0;
    Bytes filler = firmware_like(body, 7);
    segment.insert(segment.end(), filler.begin(), filler.end());
    Bytes image{0xE9, 0x01, 0x02, 0x20, 0x18, 0x00, 0x08, 0x40, 0xEE, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0};
    const std::uint32_t load = 0x3F400020, length = static_cast<std::uint32_t>(segment.size());
    for (int i = 0; i < 4; ++i) image.push_back(static_cast<std::uint8_t>(load >> (8 * i)));
    for (int i = 0; i < 4; ++i) image.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    image.insert(image.end(), segment.begin(), segment.end());
    std::uint8_t sum = 0xEF;
    for (auto b : segment) sum ^= b;
    while (image.size() % 16 != 15) image.push_back(0);
    image.push_back(sum);
    return image;
}

}  // namespace lumivane::esp::testing
