#include "base/digest.h"

namespace lumivane {

Md5 md5(std::span<const std::uint8_t> data) {
    Md5Stream stream;
    stream.update(data);
    return stream.finish();
}

Sha256 sha256(std::span<const std::uint8_t> data) {
    DigestStream stream(DigestStream::Algorithm::Sha256);
    stream.update(data);
    Sha256 out{};
    stream.finish(out);
    return out;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

}  // namespace lumivane
