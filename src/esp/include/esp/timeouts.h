#pragma once
// Every time-out of the bootloader client in one place. Where the chip's work grows with the
// size of the data (erasing, hashing), the time-out grows with it.
#include <algorithm>
#include <chrono>
#include <cstdint>

namespace lumivane::esp::timeouts {

using std::chrono::milliseconds;

inline constexpr milliseconds COMMAND{3000};
inline constexpr milliseconds SYNC{100};
inline constexpr int SYNC_TRIES_PER_RESET = 5;
// After a successful SYNC the loader sends seven more replies; they are collected for this long.
inline constexpr milliseconds SYNC_EXTRA_REPLIES{100};
// The ROM may start the uploaded code before its MEM_END answer is fully out.
inline constexpr milliseconds MEM_END{200};
inline constexpr milliseconds STUB_GREETING{3000};
inline constexpr milliseconds READ_FLASH_PACKET{3000};
inline constexpr milliseconds ERASE_FLASH{120000};
// How long the boot text is collected after a reset into the bootloader.
inline constexpr milliseconds BOOT_TEXT{100};
// Both ends change their rate after the answer; the host waits before talking again.
inline constexpr milliseconds AFTER_BAUD_CHANGE{50};
inline constexpr milliseconds RESET_HOLD{100};
inline constexpr milliseconds BOOT_STRAP_SHORT{50};
inline constexpr milliseconds BOOT_STRAP_LONG{550};
// On a port that cannot reset the chip, how long each connection attempt keeps sending SYNC
// while the user puts the module into its download mode by hand.
inline constexpr milliseconds MANUAL_RESET_WAIT{5000};

inline constexpr milliseconds SCALED_FLOOR{3000};
inline constexpr milliseconds SCALED_CAP{240000};
inline constexpr milliseconds ERASE_PER_MB{40000};
inline constexpr milliseconds MD5_PER_MB{8000};

// per_mb for every (decimal) megabyte of size, but at least the floor and at most the cap.
inline milliseconds scaled(milliseconds per_mb, std::uint64_t bytes) {
    auto ms = static_cast<std::int64_t>(static_cast<double>(per_mb.count()) * static_cast<double>(bytes) / 1e6);
    return std::clamp(milliseconds(ms), SCALED_FLOOR, SCALED_CAP);
}
inline milliseconds erase(std::uint64_t bytes) { return scaled(ERASE_PER_MB, bytes); }
// The ROM erases and writes what one compressed block inflates to before it answers it.
inline milliseconds rom_block_write(std::uint64_t inflated) { return erase(inflated); }
// The stub works on a block after answering it, erasing ahead of its write pointer in 64 KiB
// blocks, so the answer that follows may wait for that block's bytes and for
// ceil(inflated / 32 KiB) + 1 erases of 64 KiB.
inline milliseconds stub_block_write(std::uint64_t inflated) {
    std::uint64_t erased_ahead = ((inflated + 0x7FFF) / 0x8000 + 1) * 0x10000;
    return erase(inflated + erased_ahead);
}
inline milliseconds md5(std::uint64_t bytes) { return scaled(MD5_PER_MB, bytes); }
// Time the bytes themselves take on a UART at the given rate (10 bits per byte), added to a
// time-out whenever an answer can only come after they have crossed the line.
inline milliseconds wire(std::uint64_t bytes, std::uint32_t baud) {
    return milliseconds(static_cast<std::int64_t>(bytes * 10 * 1000 / std::max<std::uint32_t>(baud, 1)) + 1);
}

}  // namespace lumivane::esp::timeouts
