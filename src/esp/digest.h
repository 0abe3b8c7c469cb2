#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace lumivane::esp {

using Md5 = std::array<std::uint8_t, 16>;

Md5 md5_of(std::span<const std::uint8_t> data);
std::string hex(std::span<const std::uint8_t> bytes);

// MD5 over data arriving in pieces.
class Md5Stream {
public:
    Md5Stream();
    ~Md5Stream();
    Md5Stream(const Md5Stream&) = delete;
    Md5Stream& operator=(const Md5Stream&) = delete;
    void update(std::span<const std::uint8_t> data);
    Md5 finish();

private:
    void* context_;
};

}  // namespace lumivane::esp
