/*
 * Keeps the flash contents in a byte vector that starts as all 0xFF, and keeps a running total of
 * the time its operations cost. Erases fill bytes with 0xFF and programming ANDs bytes in, so
 * writing over unerased data can only clear bits. Each erase, program and spi_read adds its
 * FlashTimes figure to work_; take_work hands that total over and resets it to zero. read and
 * spi_read return spans over the stored bytes rather than copies. load and dump move the contents
 * to and from a file.
 */
#include "virtual-module/flash_memory.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "base/path_text.h"

namespace lumivane::virtual_module {

void FlashMemory::erase_sector(std::uint32_t sector_index) {
    std::uint64_t start = std::uint64_t(sector_index) * SECTOR;
    // A sector that starts at or past the end is skipped, and no time is added.
    if (start >= bytes_.size()) return;
    std::fill_n(bytes_.begin() + static_cast<std::ptrdiff_t>(start), SECTOR, 0xFF);
    work_ += times_.sector_erase;
}

void FlashMemory::erase_block(std::uint32_t offset) {
    // Rounds offset down to its block: 0x12345 gives 0x10000.
    std::uint64_t start = offset / BLOCK * std::uint64_t(BLOCK);
    if (start >= bytes_.size()) return;
    // A last block cut short by the end of the flash is erased only up to the end, but still costs
    // the full block time.
    std::fill_n(bytes_.begin() + static_cast<std::ptrdiff_t>(start), std::min<std::uint64_t>(BLOCK, bytes_.size() - start), 0xFF);
    work_ += times_.block_erase;
}

void FlashMemory::erase_range(std::uint32_t offset, std::uint32_t length) {
    if (length == 0) return;
    // Starts at the sector that holds offset, so partial sectors at both ends are erased whole;
    // offset 0xF000 with length 0x11000 erases sector 15, then the block at 0x10000, because from
    // a block boundary with 64 KiB or more left, one block erase replaces sixteen sector erases.
    std::uint64_t at = offset / SECTOR * std::uint64_t(SECTOR);
    std::uint64_t end = std::uint64_t(offset) + length;
    while (at < end) {
        if (at % BLOCK == 0 && end - at >= BLOCK) {
            erase_block(static_cast<std::uint32_t>(at));
            at += BLOCK;
        } else {
            erase_sector(static_cast<std::uint32_t>(at / SECTOR));
            at += SECTOR;
        }
    }
}

void FlashMemory::program(std::uint32_t offset, std::span<const std::uint8_t> data) {
    // Bytes past the end of the flash are dropped; each byte is ANDed in, so only 1 bits can
    // become 0.
    for (std::size_t i = 0; i < data.size() && offset + i < bytes_.size(); ++i) {
        // The armed fault skips the first byte that would change anything (any byte other than
        // 0xFF), which keeps the old value, and then disarms itself.
        if (lose_next_byte_ && data[i] != 0xFF) {
            lose_next_byte_ = false;
            continue;
        }
        bytes_[offset + i] &= data[i];
    }
    // Programming goes page by page; a write of part of a page costs that part of the time.
    work_ += times_.page_program * static_cast<std::int64_t>(data.size()) / PAGE;
}

std::chrono::nanoseconds FlashMemory::take_work() {
    auto work = work_;
    work_ = std::chrono::nanoseconds(0);
    return work;
}

std::span<const std::uint8_t> FlashMemory::read(std::uint32_t offset, std::uint32_t length) const {
    return std::span<const std::uint8_t>(bytes_).subspan(offset, length);
}

std::span<const std::uint8_t> FlashMemory::spi_read(std::uint32_t offset, std::uint32_t length) {
    // Rounds up to whole 64-byte transactions: 65 bytes cost two transactions and 0 bytes cost
    // none.
    const std::int64_t transactions = (std::int64_t(length) + FlashTimes::READ_BYTES - 1) / FlashTimes::READ_BYTES;
    work_ += times_.read_transaction * transactions;
    return read(offset, length);
}

void FlashMemory::load(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open flash file " + utf8_text(path));
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file larger than the flash is refused before anything is copied. A shorter file overwrites
    // only its own length and leaves the later bytes unchanged.
    if (data.size() > bytes_.size())
        throw std::runtime_error("flash file " + utf8_text(path) + " holds " + std::to_string(data.size()) + " bytes, more than the " +
                                 std::to_string(bytes_.size()) + " of the flash");
    std::copy(data.begin(), data.end(), bytes_.begin());
}

void FlashMemory::dump(const std::filesystem::path& path) const {
    std::filesystem::path temporary = path;
    temporary += ".part";
    {
        // The inner scope closes the stream before the rename.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
        if (!out) throw std::runtime_error("cannot write " + utf8_text(temporary));
    }
    std::error_code error;
    // When the rename fails, the .part file stays behind and path keeps its old contents.
    std::filesystem::rename(temporary, path, error);
    if (error) throw std::runtime_error("cannot rename " + utf8_text(temporary) + " to " + utf8_text(path) + ": " + error.message());
}

}  // namespace lumivane::virtual_module
