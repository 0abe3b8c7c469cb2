#pragma once
// MD5 and SHA-256 through the platform's own crypto library: OpenSSL's libcrypto
// (digest_openssl.cpp) or Windows CNG (digest_win.cpp), so a Windows build needs no OpenSSL.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace lumivane {

using Md5 = std::array<std::uint8_t, 16>;
using Sha256 = std::array<std::uint8_t, 32>;

// A digest over data arriving in pieces. Fails with std::runtime_error (a Russian sentence)
// only when the platform's crypto library cannot provide the algorithm.
class DigestStream {
public:
    enum class Algorithm { Md5, Sha256 };
    explicit DigestStream(Algorithm algorithm);
    ~DigestStream();
    DigestStream(const DigestStream&) = delete;
    DigestStream& operator=(const DigestStream&) = delete;
    void update(std::span<const std::uint8_t> data);
    // Writes the digest (16 bytes for MD5, 32 for SHA-256); the stream is used up.
    void finish(std::span<std::uint8_t> out);

private:
    struct State;
    std::unique_ptr<State> state_;
};

class Md5Stream {
public:
    void update(std::span<const std::uint8_t> data) { stream_.update(data); }
    Md5 finish() {
        Md5 out{};
        stream_.finish(out);
        return out;
    }

private:
    DigestStream stream_{DigestStream::Algorithm::Md5};
};

Md5 md5(std::span<const std::uint8_t> data);
Sha256 sha256(std::span<const std::uint8_t> data);
// Lower-case hexadecimal.
std::string to_hex(std::span<const std::uint8_t> bytes);
inline std::string sha256_hex(std::span<const std::uint8_t> data) { return to_hex(sha256(data)); }

}  // namespace lumivane
