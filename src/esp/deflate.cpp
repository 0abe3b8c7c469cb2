#include "esp/deflate.h"

#include <zlib.h>

#include <algorithm>

#include "esp/esp_error.h"
#include "base/counts.h"

namespace lumivane::esp {

std::vector<std::uint8_t> zlib_compress(std::span<const std::uint8_t> data, int level) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::vector<std::uint8_t> out(size);
    int rc = compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level);
    if (rc != Z_OK)
        throw EspError(EspError::Kind::Argument, "zlib не смогла сжать данные (" + text::count(data.size(), text::nouns::BYTE) +
                                                     ", код " + std::to_string(rc) + ")");
    out.resize(size);
    return out;
}

std::vector<std::uint64_t> inflated_block_sizes(std::span<const std::uint8_t> stream, std::size_t block) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw EspError(EspError::Kind::Argument, "zlib не смогла начать распаковку");
    std::vector<std::uint64_t> sizes;
    std::uint8_t out[65536];
    int rc = Z_OK;
    for (std::size_t start = 0; start < stream.size() && block > 0; start += block) {
        std::size_t n = std::min(block, stream.size() - start);
        z.next_in = const_cast<Bytef*>(stream.data() + start);
        z.avail_in = static_cast<uInt>(n);
        std::uint64_t produced = 0;
        do {
            z.next_out = out;
            z.avail_out = sizeof out;
            rc = inflate(&z, Z_NO_FLUSH);
            produced += sizeof out - z.avail_out;
        } while ((rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0)));
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) break;
        sizes.push_back(produced);
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END)
        throw EspError(EspError::Kind::Argument, "сжатые данные (" + text::count(stream.size(), text::nouns::BYTE) +
                                                     ") не распаковываются целиком, код zlib " + std::to_string(rc));
    return sizes;
}

}  // namespace lumivane::esp
