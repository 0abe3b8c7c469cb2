#pragma once
// A serial port whose device side is a fixed byte stream: each read hands over the next
// piece of it, and once it is used up the adapter counts as unplugged, so a client never
// waits out a time-out on it. What the host writes is accepted and dropped.
#include <algorithm>
#include <cstdint>
#include <span>

#include "serial/serial_error.h"
#include "support/fake_port.h"

namespace lumivane::fuzzing {

class FeedPort final : public testing::FakePort {
public:
    // piece: the most one read returns (0: as much as asked).
    FeedPort(std::span<const std::uint8_t> stream, std::size_t piece) : stream_(stream), piece_(piece) {}

    std::size_t read(std::uint8_t* into, std::size_t max) override {
        require_open();
        if (stream_.empty()) throw serial::SerialError(serial::SerialError::Kind::Closed, "the device is gone");
        std::size_t n = std::min(max, stream_.size());
        if (piece_ != 0) n = std::min(n, piece_);
        std::copy_n(stream_.begin(), n, into);
        stream_ = stream_.subspan(n);
        return n;
    }
    void write(std::span<const std::uint8_t>) override { require_open(); }

private:
    std::span<const std::uint8_t> stream_;
    std::size_t piece_;
};

}  // namespace lumivane::fuzzing
