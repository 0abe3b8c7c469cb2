#pragma once
// Flash images for the tests, from the kit generator: an ESP32 application image whose
// descriptor carries a version, and filler data that compresses like firmware does.
#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "kitgen/image_builder.h"
#include "kitgen/kit_builder.h"

namespace lumivane::esp::testing {

inline Bytes firmware_like(std::size_t size, std::uint32_t seed) { return kitgen::firmware_like_bytes(size, seed); }

// A well-formed application image of about `size` bytes (rounded up to 16).
inline Bytes application_image(const std::string& version, std::size_t size = 4096) {
    return kitgen::build_image(kitgen::firmware_spec(version, size, kitgen::SegmentShape::Aligned));
}

}  // namespace lumivane::esp::testing
