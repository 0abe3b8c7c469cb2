#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace lumivane::esp {

// A zlib stream (header, deflate data, Adler-32), as the loaders' compressed writes expect.
std::vector<std::uint8_t> zlib_compress(std::span<const std::uint8_t> data, int level = 9);

// How many bytes each consecutive block of `block` bytes of a zlib stream inflates to, as a
// receiver that inflates each block on arrival produces them. Throws EspError(Argument) for
// a stream that does not inflate.
std::vector<std::uint64_t> inflated_block_sizes(std::span<const std::uint8_t> stream, std::size_t block);

}  // namespace lumivane::esp
