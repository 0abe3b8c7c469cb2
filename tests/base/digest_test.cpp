// MD5 and SHA-256 of the platform's crypto library (OpenSSL, or CNG on Windows) against the
// published test vectors of RFC 1321 and FIPS 180-2, whole and in uneven pieces.
#include <gtest/gtest.h>

#include <string>

#include "base/digest.h"

namespace lumivane {
namespace {

// Views the string's characters as bytes without copying them, so the span is only valid while the
// string lives; every caller passes a VECTORS entry, which lives for the whole run.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// One input with both expected digests as lowercase hex, compared directly with what to_hex
// returns.
struct Vector {
    std::string input;
    const char* md5;
    const char* sha256;
};

// The empty input covers padding alone, and the million-'a' input runs through many blocks of both
// algorithms.
const Vector VECTORS[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0",
     "f7846f55cf23e14eebeab5b4e1550cad5b509e3348fbc4efa3a1413d393cb650"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "8215ef0796a20bcaaae116d3876c664a",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21",
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Digest, PublishedVectorsWhole) {
    for (const auto& v : VECTORS) {
        // Failures are labelled with at most the first 20 characters, so the million-byte input
        // does not flood the output.
        SCOPED_TRACE(v.input.substr(0, 20));
        EXPECT_EQ(to_hex(md5(bytes_of(v.input))), v.md5);
        EXPECT_EQ(to_hex(sha256(bytes_of(v.input))), v.sha256);
        // The kit loader's and the backup's form of the same digest.
        EXPECT_EQ(sha256_hex(bytes_of(v.input)), v.sha256);
    }
}

TEST(Digest, PublishedVectorsInUnevenPieces) {
    for (const auto& v : VECTORS) {
        SCOPED_TRACE(v.input.substr(0, 20));
        Md5Stream md5_stream;
        DigestStream sha_stream(DigestStream::Algorithm::Sha256);
        const auto data = bytes_of(v.input);
        std::size_t at = 0;
        // Piece sizes grow as 1, 4, 13, 40, 121 and so on, so the boundaries fall at uneven
        // offsets; the last piece is clamped to what remains, so "abc" goes in as 1 byte and then
        // 2, and the empty input skips the loop and finishes with nothing fed in.
        for (std::size_t piece = 1; at < data.size(); piece = piece * 3 + 1) {
            const auto part = data.subspan(at, std::min(piece, data.size() - at));
            md5_stream.update(part);
            sha_stream.update(part);
            at += part.size();
        }
        EXPECT_EQ(to_hex(md5_stream.finish()), v.md5);
        // SHA-256 finishes into a buffer the caller provides, while the MD5 stream returns its
        // digest.
        Sha256 sha{};
        sha_stream.finish(sha);
        EXPECT_EQ(to_hex(sha), v.sha256);
    }
}

}  // namespace
}  // namespace lumivane
