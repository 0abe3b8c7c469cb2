/*
 * Produces the byte images that sample kits are made of. build_image lays out a header, the
 * segments, zero fill and a checksum byte, and can close with a SHA-256. app_descriptor and
 * firmware_like_bytes supply segment contents. partition_table joins partition_entry records and
 * adds an MD5 record and 0xFF fill. Every multi-byte field goes through the local put helpers,
 * least significant byte first, and each function returns a new buffer without shared state.
 */
#include "kitgen/image_builder.h"

#include <algorithm>
#include <cstring>

#include "base/digest.h"
#include "core/layout.h"

namespace lumivane::kitgen {
namespace {

void put_u16(Bytes& out, std::uint16_t value) {
    out.push_back(value & 0xFF);
    out.push_back(value >> 8);
}
void put_u32(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back((value >> shift) & 0xFF);
}
// Always writes exactly width bytes: longer text is cut, shorter text is padded with zeros, and
// text of exactly width bytes gets no trailing zero.
void put_text(Bytes& out, const std::string& text, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) out.push_back(i < text.size() ? std::uint8_t(text[i]) : 0);
}

}  // namespace

Bytes build_image(const ImageSpec& spec) {
    Bytes out;
    out.push_back(0xE9);
    out.push_back(static_cast<std::uint8_t>(spec.segments.size()));
    out.push_back(spec.flash_mode);
    out.push_back(spec.flash_size_freq);
    put_u32(out, spec.entry_point);
    // Extended header: WP pin disabled, drive strengths 0, chip id, revisions, reserved, hash flag.
    out.push_back(0xEE);
    out.insert(out.end(), 3, 0);
    put_u16(out, spec.chip_id);
    out.push_back(0);          // legacy minimum revision
    put_u16(out, 0);           // minimum chip revision
    put_u16(out, 399);         // maximum chip revision v3.99
    out.insert(out.end(), 4, 0);
    out.push_back(spec.hash_appended ? 1 : 0);

    // The checksum covers segment data only, not any header; it starts from this seed and XORs in
    // every data byte.
    std::uint8_t checksum = 0xEF;
    for (const auto& segment : spec.segments) {
        put_u32(out, segment.load_address);
        put_u32(out, static_cast<std::uint32_t>(segment.data.size()));
        out.insert(out.end(), segment.data.begin(), segment.data.end());
        for (std::uint8_t byte : segment.data) checksum ^= byte;
    }
    while (out.size() % 16 != 15) out.push_back(0);
    // The fill brings the size to 15 modulo 16 so that the checksum byte ends on a 16-byte
    // boundary: data ending on a boundary gets 15 fill bytes, data ending at 15 modulo 16 gets
    // none.
    out.push_back(checksum);
    if (spec.hash_appended) {
        const auto digest = sha256(out);
        out.insert(out.end(), digest.begin(), digest.end());
    }
    return out;
}

// 16 bytes of words and zeros, then 32 + 32 + 16 + 16 + 32 bytes of text and 32 placeholder bytes
// make 176; resize pads with zeros to 256.
Bytes app_descriptor(const std::string& version, const std::string& project) {
    Bytes out;
    put_u32(out, 0xABCD5432);
    put_u32(out, 0);            // secure version
    out.insert(out.end(), 8, 0);
    put_text(out, version, 32);
    put_text(out, project, 32);
    put_text(out, "00:00:00", 16);
    put_text(out, "Jan  1 2026", 16);
    put_text(out, "v5.1.4", 32);
    out.insert(out.end(), 32, 0x5A);  // ELF digest placeholder
    out.resize(256, 0);
    return out;
}

Bytes firmware_like_bytes(std::size_t size, std::uint32_t seed) {
    // Code and data mix: runs of structured bytes between stretches of noise.
    Bytes out(size);
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // In every 192 bytes the first 64 are noise; the other 128 keep i mod 16 in the low nibble
        // and vary only bits 4 and 5.
        const bool noisy = (i / 64) % 3 == 0;
        out[i] = noisy ? std::uint8_t(state) : std::uint8_t((i & 0x0F) | (state & 0x30));
    }
    return out;
}

std::vector<PartitionEntry> pinned_partitions() {
    std::vector<PartitionEntry> entries;
    for (const auto& row : PARTITIONS)
        entries.push_back({std::string(row.label), row.type, row.subtype, row.offset, row.size});
    return entries;
}

Bytes partition_entry(const PartitionEntry& entry) {
    Bytes out;
    put_u16(out, 0x50AA);
    out.push_back(entry.type);
    out.push_back(entry.subtype);
    put_u32(out, entry.offset);
    put_u32(out, entry.size);
    put_text(out, entry.label, 16);
    put_u32(out, entry.flags);
    return out;
}

Bytes partition_table(const std::vector<PartitionEntry>& entries, bool with_md5, std::size_t total_size) {
    Bytes out;
    for (const auto& entry : entries) {
        const Bytes record = partition_entry(entry);
        out.insert(out.end(), record.begin(), record.end());
    }
    if (with_md5) {
        // The MD5 covers only the entries, because it is taken before its own 32-byte record is
        // appended.
        const auto digest = md5(out);
        out.push_back(0xEB);
        out.push_back(0xEB);
        out.insert(out.end(), 14, 0xFF);
        out.insert(out.end(), digest.begin(), digest.end());
    }
    // A table already longer than total_size is returned as it is, neither cut nor padded.
    if (out.size() < total_size) out.resize(total_size, 0xFF);
    return out;
}

Bytes blank_ota_data() { return Bytes(OTA_DATA_SIZE, 0xFF); }

}  // namespace lumivane::kitgen
