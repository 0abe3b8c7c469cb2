#pragma once
// Finds the flasher stub's greeting in the raw bytes that follow MEM_END. The ROM may start
// the stub before its answer to MEM_END is fully out, so that answer arrives whole, cut short
// or not at all; a cut answer has lost its end marker and runs into the greeting.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace lumivane::esp {

class StubGreetingScanner {
public:
    enum class Outcome { Waiting, Greeted, RomFailure };

    // Takes the next bytes from the line; once the result is not Waiting, it stays.
    Outcome feed(std::span<const std::uint8_t> bytes);
    Outcome outcome() const { return outcome_; }
    // The ROM's error code when a whole answer to MEM_END reported a failure.
    std::uint8_t rom_error() const { return rom_error_; }
    // What came after the greeting's end marker: the start of the framed stream.
    const std::vector<std::uint8_t>& rest() const { return rest_; }
    // "; после MEM_END получено 14 байт, последние: C0 01 06 ..." or nothing.
    std::string note() const;

    static constexpr std::size_t MAX_SEGMENT = 256;

private:
    void on_segment_end();

    Outcome outcome_ = Outcome::Waiting;
    std::uint8_t rom_error_ = 0;
    std::vector<std::uint8_t> segment_;  // raw bytes since the last 0xC0
    bool segment_truncated_ = false;
    std::vector<std::uint8_t> rest_;
    std::vector<std::uint8_t> recent_;  // the last bytes seen, for the note
    std::size_t seen_ = 0;
};

}  // namespace lumivane::esp
