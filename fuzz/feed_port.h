#pragma once
// A serial port whose device side is a fixed byte stream: each read hands over the next
// piece of it, and once it is used up the adapter counts as unplugged, so a client never
// waits out a time-out on it. What the host writes is accepted and dropped.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "serial/serial_error.h"
#include "serial/serial_port.h"

namespace lumivane::fuzzing {

class FeedPort final : public serial::SerialPort {
public:
    // piece: the most one read returns (0: as much as asked).
    FeedPort(std::span<const std::uint8_t> stream, std::size_t piece) : stream_(stream), piece_(piece) {}

    void set_baud_rate(std::uint32_t baud) override { baud_ = baud; }
    std::uint32_t baud_rate() const override { return baud_; }
    void set_read_timeout(std::chrono::milliseconds timeout) override { timeout_ = timeout; }
    std::chrono::milliseconds read_timeout() const override { return timeout_; }
    void set_dtr(bool) override {}
    void set_rts(bool) override {}
    void set_lines(bool, bool) override {}
    void open(const std::string& device) override {
        device_ = device;
        open_ = true;
    }
    bool is_open() const override { return open_; }
    std::string device() const override { return device_; }

    std::size_t read(std::uint8_t* into, std::size_t max) override {
        if (!open_) throw serial::SerialError(serial::SerialError::Kind::Closed, "the port is closed");
        if (stream_.empty()) throw serial::SerialError(serial::SerialError::Kind::Closed, "the device is gone");
        std::size_t n = std::min(max, stream_.size());
        if (piece_ != 0) n = std::min(n, piece_);
        std::copy_n(stream_.begin(), n, into);
        stream_ = stream_.subspan(n);
        return n;
    }
    void write(std::span<const std::uint8_t>) override {
        if (!open_) throw serial::SerialError(serial::SerialError::Kind::Closed, "the port is closed");
    }
    void flush() override {}
    void discard_input() override {}
    void close() noexcept override { open_ = false; }

private:
    std::span<const std::uint8_t> stream_;
    std::size_t piece_;
    std::uint32_t baud_ = 115200;
    std::chrono::milliseconds timeout_{100};
    std::string device_;
    bool open_ = false;
};

}  // namespace lumivane::fuzzing
