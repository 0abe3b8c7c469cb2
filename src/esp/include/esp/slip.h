#pragma once
// SLIP framing of the ESP32 serial protocol: 0xC0 opens and closes every frame, 0xC0 and
// 0xDB inside a frame travel as 0xDB 0xDC and 0xDB 0xDD.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace lumivane::esp {

inline constexpr std::uint8_t SLIP_END = 0xC0, SLIP_ESC = 0xDB, SLIP_ESC_END = 0xDC, SLIP_ESC_ESC = 0xDD;

Bytes slip_encode(std::span<const std::uint8_t> payload);

// Cuts a byte stream into frames. Bytes outside frames (boot text, logs, line noise) are
// counted and the most recent of them kept for diagnostics. A frame longer than the limit,
// or with an invalid escape, raises EspError(Protocol) and the decoder starts over, so a
// peer never makes it buffer more than the limit.
class SlipDecoder {
public:
    explicit SlipDecoder(std::size_t max_frame) : max_frame_(max_frame) {}

    void feed(std::span<const std::uint8_t> input, std::deque<Bytes>& frames);
    void reset();

    std::size_t noise_count() const { return noise_count_; }
    // The last bytes seen outside frames, at most NOISE_KEPT of them.
    const std::string& recent_noise() const { return noise_; }
    void clear_noise();
    bool inside_frame() const { return inside_; }

    static constexpr std::size_t NOISE_KEPT = 512;

private:
    void note_noise(std::uint8_t b);

    std::size_t max_frame_;
    bool inside_ = false;
    bool escaped_ = false;
    Bytes frame_;
    std::size_t noise_count_ = 0;
    std::string noise_;
};

}  // namespace lumivane::esp
