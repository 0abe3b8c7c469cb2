/*
 * Byte buffers, and copies or views between them and text, byte for byte.
 */
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane {

using Bytes = std::vector<std::uint8_t>;

inline std::string_view as_text(const Bytes& bytes) {
    // The view borrows the buffer's storage and lives only as long as it does.
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
inline Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace lumivane
