#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace lumivane::esp {

// A zlib stream (header, deflate data, Adler-32), as the loaders' compressed writes expect.
std::vector<std::uint8_t> zlib_compress(std::span<const std::uint8_t> data, int level = 9);

}  // namespace lumivane::esp
