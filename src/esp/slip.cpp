#include "esp/slip.h"

#include <cstdio>

#include "esp/esp_error.h"
#include "base/counts.h"

namespace lumivane::esp {

Bytes slip_encode(std::span<const std::uint8_t> payload) {
    Bytes out;
    out.reserve(payload.size() + payload.size() / 64 + 8);
    out.push_back(SLIP_END);
    for (std::uint8_t b : payload) {
        if (b == SLIP_END) {
            out.push_back(SLIP_ESC);
            out.push_back(SLIP_ESC_END);
        } else if (b == SLIP_ESC) {
            out.push_back(SLIP_ESC);
            out.push_back(SLIP_ESC_ESC);
        } else {
            out.push_back(b);
        }
    }
    out.push_back(SLIP_END);
    return out;
}

void SlipDecoder::reset() {
    inside_ = false;
    escaped_ = false;
    frame_.clear();
}

void SlipDecoder::clear_noise() {
    noise_count_ = 0;
    noise_.clear();
}

void SlipDecoder::note_noise(std::uint8_t b) {
    ++noise_count_;
    if (noise_.size() >= NOISE_KEPT) noise_.erase(0, NOISE_KEPT / 2);
    noise_.push_back(static_cast<char>(b));
}

void SlipDecoder::feed(std::span<const std::uint8_t> input, std::deque<Bytes>& frames) {
    for (std::size_t i = 0; i < input.size(); ++i) {
        std::uint8_t b = input[i];
        if (!inside_) {
            if (b == SLIP_END)
                inside_ = true;
            else
                note_noise(b);
            continue;
        }
        if (escaped_) {
            escaped_ = false;
            if (b == SLIP_ESC_END) {
                frame_.push_back(SLIP_END);
            } else if (b == SLIP_ESC_ESC) {
                frame_.push_back(SLIP_ESC);
            } else {
                std::size_t so_far = frame_.size();
                reset();
                char pair[32];
                std::snprintf(pair, sizeof pair, "0xDB 0x%02X", b);
                throw EspError(EspError::Kind::Protocol, std::string("неверная замена SLIP ") + pair + " (до неё в кадре " +
                                                             text::count(so_far, text::nouns::BYTE) + ")");
            }
        } else if (b == SLIP_END) {
            // Two 0xC0 in a row are an empty frame: the end of nothing and the start of the
            // next one, which is how a receiver that joined mid-stream resynchronises.
            if (!frame_.empty()) {
                frames.push_back(std::move(frame_));
                frame_ = Bytes();
                inside_ = false;
            }
            continue;
        } else if (b == SLIP_ESC) {
            escaped_ = true;
            continue;
        } else {
            frame_.push_back(b);
        }
        if (frame_.size() > max_frame_) {
            reset();
            throw EspError(EspError::Kind::Protocol,
                           "кадр SLIP превысил " + text::count(max_frame_, text::nouns::BYTE) + " без признака конца");
        }
    }
}

}  // namespace lumivane::esp
