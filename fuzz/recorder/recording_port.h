#pragma once
// A serial port that passes everything to another one and keeps what each read returned,
// with the time the read took, so that a session can be replayed later.
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/forwarding_port.h"

namespace lumivane::seeds {

struct RecordedRead {
    std::string bytes;
    std::chrono::steady_clock::duration took;
};

class RecordingPort final : public testing::ForwardingPort {
public:
    using ForwardingPort::ForwardingPort;

    // The reads since the last call.
    std::vector<RecordedRead> take() { return std::exchange(reads_, {}); }
    // Their bytes alone.
    std::string take_bytes() {
        std::string all;
        for (const auto& read : take()) all += read.bytes;
        return all;
    }

    std::size_t read(std::uint8_t* into, std::size_t max) override {
        const auto started = std::chrono::steady_clock::now();
        const std::size_t got = ForwardingPort::read(into, max);
        reads_.push_back({std::string(reinterpret_cast<const char*>(into), got), std::chrono::steady_clock::now() - started});
        return got;
    }

private:
    std::vector<RecordedRead> reads_;
};

}  // namespace lumivane::seeds
