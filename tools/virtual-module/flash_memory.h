#pragma once
// NOR flash: erasing sets whole 4 KiB sectors (or 64 KiB blocks) to 0xFF, programming can
// only clear bits. Each operation the chip does (reads over its SPI bus included) adds its
// time to the work the flash has done, which the loader turns into a later answer.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "virtual-module/flash_timing.h"

namespace lumivane::virtual_module {

class FlashMemory {
public:
    static constexpr std::uint32_t SECTOR = 0x1000;
    static constexpr std::uint32_t BLOCK = 0x10000;
    static constexpr std::uint32_t PAGE = 0x100;

    explicit FlashMemory(std::uint32_t size, FlashTimes times = INSTANT_FLASH) : bytes_(size, 0xFF), times_(times) {}

    std::uint32_t size() const { return static_cast<std::uint32_t>(bytes_.size()); }
    bool contains(std::uint64_t offset, std::uint64_t length) const { return offset + length <= bytes_.size(); }
    void erase_sector(std::uint32_t sector_index);
    // The 64 KiB block that starts at offset (a multiple of BLOCK), in one operation.
    void erase_block(std::uint32_t offset);
    // Erases every sector that [offset, offset + length) touches, whole blocks where they fit.
    void erase_range(std::uint32_t offset, std::uint32_t length);
    void program(std::uint32_t offset, std::span<const std::uint8_t> data);
    // The next byte programmed to anything but 0xFF keeps what was there: a weak cell, or a
    // supply that sagged while the page was written.
    void lose_next_programmed_byte() { lose_next_byte_ = true; }
    // The bytes as they are, for whoever looks at the chip from outside.
    std::span<const std::uint8_t> read(std::uint32_t offset, std::uint32_t length) const;
    // The same bytes read by the chip over its SPI bus, which takes its time.
    std::span<const std::uint8_t> spi_read(std::uint32_t offset, std::uint32_t length);
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

    // The time the operations since the last call took, and none left owing.
    std::chrono::nanoseconds take_work();

    // Fills from a file (shorter files leave the rest blank); throws std::runtime_error.
    void load(const std::filesystem::path& path);
    // Writes beside `path`, then renames over it: a reader never sees half a flash.
    void dump(const std::filesystem::path& path) const;

private:
    std::vector<std::uint8_t> bytes_;
    bool lose_next_byte_ = false;
    FlashTimes times_;
    std::chrono::nanoseconds work_{0};
};

}  // namespace lumivane::virtual_module
