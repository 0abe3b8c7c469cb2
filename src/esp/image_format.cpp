#include "esp/image_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/digest.h"
#include "base/counts.h"

namespace lumivane::esp {
namespace {

std::uint32_t read_u32(std::span<const std::uint8_t> data, std::size_t at) {
    return std::uint32_t(data[at]) | std::uint32_t(data[at + 1]) << 8 | std::uint32_t(data[at + 2]) << 16 |
           std::uint32_t(data[at + 3]) << 24;
}

std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// Eight bytes at a time: an application's segments are megabytes, and a loop of single
// bytes through the span costs more than the image's SHA-256 in an unoptimised build.
std::uint8_t xor_of(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* at = bytes.data();
    const std::uint8_t* const end = at + bytes.size();
    std::uint64_t words = 0;
    for (; end - at >= 8; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, at, sizeof word);
        words ^= word;
    }
    std::uint8_t sum = 0;
    for (; at != end; ++at) sum ^= *at;
    for (int shift = 0; shift < 64; shift += 8) sum ^= static_cast<std::uint8_t>(words >> shift);
    return sum;
}

}  // namespace

std::uint8_t image_checksum(std::span<const std::uint8_t> data, const std::vector<ImageSegment>& segments) {
    std::uint8_t sum = CHECKSUM_SEED;
    for (const auto& segment : segments) sum ^= xor_of(data.subspan(segment.data_offset, segment.length));
    return sum;
}

ParsedImage parse_image(std::span<const std::uint8_t> data) {
    if (data.size() < IMAGE_HEADER_SIZE)
        throw ImageFormatError("образ длиной " + text::count(data.size(), text::nouns::BYTE) + " короче своего заголовка (" +
                               text::count(IMAGE_HEADER_SIZE, text::nouns::BYTE) + ")");
    if (data[0] != IMAGE_MAGIC)
        throw ImageFormatError("первый байт образа " + hex(data[0]) + ", а должен быть 0xe9");

    ParsedImage image{};
    image.segment_count = data[1];
    image.flash_mode = data[2];
    image.flash_size_freq = data[3];
    image.entry_point = read_u32(data, 4);
    image.chip_id = std::uint16_t(data[12] | data[13] << 8);
    image.hash_appended = data[23];
    if (image.segment_count > MAX_SEGMENTS)
        throw ImageFormatError("в образе объявлено сегментов: " + std::to_string(image.segment_count) +
                               ", а допустимо не больше 16");
    if (image.hash_appended > 1)
        throw ImageFormatError("флаг добавленного SHA-256 в байте 23 равен " + std::to_string(image.hash_appended) +
                               ", а должен быть 0 или 1");

    std::size_t position = IMAGE_HEADER_SIZE;
    for (unsigned index = 0; index < image.segment_count; ++index) {
        if (data.size() - position < SEGMENT_HEADER_SIZE)
            throw ImageFormatError("заголовок сегмента " + std::to_string(index) + " в байте " +
                                   std::to_string(position) + " обрезан");
        const std::uint32_t load = read_u32(data, position);
        const std::uint32_t length = read_u32(data, position + 4);
        position += SEGMENT_HEADER_SIZE;
        if (length > data.size() - position)
            throw ImageFormatError("сегмент " + std::to_string(index) + " в байте " + std::to_string(position) +
                                   " объявляет длину " + text::count(length, text::nouns::BYTE) + ", а осталось только " +
                                   text::count(data.size() - position, text::nouns::BYTE));
        image.segments.push_back({load, position, length});
        position += length;
    }

    // Zero fill so that the checksum byte is the last byte of a 16-byte block.
    image.checksum_offset = position | 15;
    if (image.checksum_offset >= data.size())
        throw ImageFormatError("байт контрольной суммы (смещение " + std::to_string(image.checksum_offset) +
                               ") лежит за концом образа длиной " + text::count(data.size(), text::nouns::BYTE));
    image.stored_checksum = data[image.checksum_offset];
    image.computed_checksum = image_checksum(data, image.segments);
    image.end = image.checksum_offset + 1;

    image.computed_digest = sha256(data.first(image.end));
    if (image.hash_appended == 1) {
        if (data.size() - image.end < image.stored_digest.size())
            throw ImageFormatError("добавленный SHA-256 в байте " + std::to_string(image.end) + " обрезан");
        std::copy_n(data.begin() + image.end, image.stored_digest.size(), image.stored_digest.begin());
        image.end += image.stored_digest.size();
    }
    return image;
}

}  // namespace lumivane::esp
