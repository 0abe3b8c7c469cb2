#include "esp/stub_greeting.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "esp/esp_error.h"
#include "esp/protocol.h"
#include "esp/slip.h"
#include "base/counts.h"

namespace lumivane::esp {
namespace {

constexpr std::size_t NOTE_BYTES = 32;
const std::uint8_t GREETING[] = {'O', 'H', 'A', 'I'};
constexpr std::size_t ROM_MEM_END_ANSWER = 12;  // 8 header bytes and 4 status bytes

// The frame's bytes with SLIP escapes undone, or nothing when an escape is broken.
std::optional<Bytes> unescape(const Bytes& raw) {
    Bytes out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != SLIP_ESC) {
            out.push_back(raw[i]);
            continue;
        }
        if (i + 1 >= raw.size()) return std::nullopt;
        std::uint8_t next = raw[++i];
        if (next == SLIP_ESC_END)
            out.push_back(SLIP_END);
        else if (next == SLIP_ESC_ESC)
            out.push_back(SLIP_ESC);
        else
            return std::nullopt;
    }
    return out;
}

bool ends_with_greeting(const Bytes& bytes) {
    return bytes.size() >= sizeof GREETING && std::equal(std::begin(GREETING), std::end(GREETING), bytes.end() - sizeof GREETING);
}

// What is left of the ROM's answer to MEM_END when its end was cut off: at most the whole
// answer, beginning with the direction byte and the opcode.
bool remains_of_mem_end_answer(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return true;
    if (bytes.size() > ROM_MEM_END_ANSWER || bytes[0] != 0x01) return false;
    return bytes.size() == 1 || bytes[1] == static_cast<std::uint8_t>(Op::MemEnd);
}

}  // namespace

StubGreetingScanner::Outcome StubGreetingScanner::feed(std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (outcome_ != Outcome::Waiting) {
            if (outcome_ == Outcome::Greeted) rest_.insert(rest_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i), bytes.end());
            break;
        }
        std::uint8_t b = bytes[i];
        ++seen_;
        if (recent_.size() >= NOTE_BYTES) recent_.erase(recent_.begin());
        recent_.push_back(b);
        if (b == SLIP_END) {
            on_segment_end();
            continue;
        }
        if (segment_.size() >= MAX_SEGMENT) {
            segment_.erase(segment_.begin());
            segment_truncated_ = true;
        }
        segment_.push_back(b);
    }
    return outcome_;
}

void StubGreetingScanner::on_segment_end() {
    auto frame = unescape(segment_);
    bool whole = !segment_truncated_;
    segment_.clear();
    segment_truncated_ = false;
    if (!frame || frame->empty()) return;
    if (ends_with_greeting(*frame)) {
        std::span<const std::uint8_t> before(frame->data(), frame->size() - sizeof GREETING);
        if (whole && remains_of_mem_end_answer(before)) outcome_ = Outcome::Greeted;
        return;
    }
    // A whole answer that reports a failure: the ROM did not start the stub.
    try {
        auto answer = parse_response(*frame, Op::MemEnd, Loader::Rom);
        if (answer && answer->failed) {
            rom_error_ = answer->error;
            outcome_ = Outcome::RomFailure;
        }
    } catch (const EspError&) {
        // A cut answer: the greeting may still follow.
    }
}

std::string StubGreetingScanner::note() const {
    if (seen_ == 0) return {};
    std::string note = "; после MEM_END получено " + text::count(seen_, text::nouns::BYTE) + ", последние:";
    char hex[4];
    for (std::uint8_t b : recent_) {
        std::snprintf(hex, sizeof hex, " %02X", b);
        note += hex;
    }
    return note;
}

}  // namespace lumivane::esp
