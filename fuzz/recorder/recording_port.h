#pragma once
// A serial port that passes everything to another one and keeps what each read returned,
// with the time the read took, so that a session can be replayed later.
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "serial/serial_port.h"

namespace lumivane::seeds {

struct RecordedRead {
    std::string bytes;
    std::chrono::steady_clock::duration took;
};

class RecordingPort final : public serial::SerialPort {
public:
    explicit RecordingPort(std::unique_ptr<serial::SerialPort> inner) : inner_(std::move(inner)) {}

    // The reads since the last call.
    std::vector<RecordedRead> take() { return std::exchange(reads_, {}); }
    // Their bytes alone.
    std::string take_bytes() {
        std::string all;
        for (const auto& read : take()) all += read.bytes;
        return all;
    }

    void set_baud_rate(std::uint32_t baud) override { inner_->set_baud_rate(baud); }
    std::uint32_t baud_rate() const override { return inner_->baud_rate(); }
    void set_read_timeout(std::chrono::milliseconds timeout) override { inner_->set_read_timeout(timeout); }
    std::chrono::milliseconds read_timeout() const override { return inner_->read_timeout(); }
    void set_dtr(bool active) override { inner_->set_dtr(active); }
    void set_rts(bool active) override { inner_->set_rts(active); }
    void set_lines(bool dtr_active, bool rts_active) override { inner_->set_lines(dtr_active, rts_active); }
    void open(const std::string& device) override { inner_->open(device); }
    bool is_open() const override { return inner_->is_open(); }
    std::string device() const override { return inner_->device(); }
    std::size_t read(std::uint8_t* into, std::size_t max) override {
        const auto started = std::chrono::steady_clock::now();
        const std::size_t got = inner_->read(into, max);
        reads_.push_back({std::string(reinterpret_cast<const char*>(into), got), std::chrono::steady_clock::now() - started});
        return got;
    }
    void write(std::span<const std::uint8_t> bytes) override { inner_->write(bytes); }
    void flush() override { inner_->flush(); }
    void discard_input() override { inner_->discard_input(); }
    void close() noexcept override { inner_->close(); }

private:
    std::unique_ptr<serial::SerialPort> inner_;
    std::vector<RecordedRead> reads_;
};

}  // namespace lumivane::seeds
