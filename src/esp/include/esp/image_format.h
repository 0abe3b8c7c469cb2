#pragma once
// Parser of the ESP32 application image format (used for both the second-stage bootloader
// and applications). Works on bytes only: it opens no file and no connection.
#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumivane::esp {

// The bytes cannot be read as an image; the text says what and where.
class ImageFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::uint8_t IMAGE_MAGIC = 0xE9;
inline constexpr std::uint8_t CHECKSUM_SEED = 0xEF;
inline constexpr std::size_t IMAGE_HEADER_SIZE = 24;  // common header + extended header
inline constexpr std::size_t SEGMENT_HEADER_SIZE = 8;
inline constexpr std::size_t MAX_SEGMENTS = 16;

struct ImageSegment {
    std::uint32_t load_address;
    std::size_t data_offset;  // where the segment's data starts in the image
    std::uint32_t length;
};

struct ParsedImage {
    std::uint8_t segment_count;
    std::uint8_t flash_mode;
    std::uint8_t flash_size_freq;
    std::uint32_t entry_point;
    std::uint16_t chip_id;
    std::uint8_t hash_appended;
    std::vector<ImageSegment> segments;
    std::size_t checksum_offset;  // position of the stored checksum byte
    std::uint8_t stored_checksum;
    std::uint8_t computed_checksum;
    std::array<std::uint8_t, 32> stored_digest{};    // meaningful when hash_appended == 1
    std::array<std::uint8_t, 32> computed_digest{};  // SHA-256 of bytes 0..checksum_offset
    std::size_t end;                                 // one past the last byte that belongs to the image
};

// Reads the header, the extended header, every segment, the checksum byte and, when the
// hash-appended flag is set, the stored digest. Fails with ImageFormatError.
ParsedImage parse_image(std::span<const std::uint8_t> data);

// The format's checksum over segment data: CHECKSUM_SEED xor every byte.
std::uint8_t image_checksum(std::span<const std::uint8_t> data, const std::vector<ImageSegment>& segments);

}  // namespace lumivane::esp
