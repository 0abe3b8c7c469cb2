#pragma once
// The flasher stub that the client uploads into the chip's RAM: the ESP32 stub of esptool-js
// 0.7.0, embedded at build time after its digest was checked.
#include <cstdint>
#include <string>
#include <vector>

namespace lumivane::esp {

struct FlasherStub {
    std::uint32_t entry = 0;
    std::uint32_t text_start = 0;
    std::uint32_t data_start = 0;
    std::vector<std::uint8_t> text;
    std::vector<std::uint8_t> data;
    std::string json_sha256;  // of the file it came from
};

// Decoded on first use; the same object for the whole process.
const FlasherStub& pinned_stub();

namespace detail {
struct StubSource {
    std::uint32_t entry;
    std::uint32_t text_start;
    std::uint32_t data_start;
    const char* text_base64;
    const char* data_base64;
    const char* json_sha256;
};
extern const StubSource PINNED_STUB_SOURCE;

// Strict base64 (RFC 4648 alphabet, padding required); throws EspError(Argument) otherwise.
std::vector<std::uint8_t> decode_base64(const std::string& text);
}  // namespace detail

}  // namespace lumivane::esp
