#pragma once
// A serial port driven by a script, with a fake monotonic clock: each read returns the next
// scripted chunk and advances the clock by the time that read takes. Once the script is
// used up, every read waits its whole time-out and returns nothing.
#include <algorithm>
#include <chrono>
#include <deque>
#include <string>

#include "core/boot_observer.h"
#include "serial/serial_port.h"

namespace lumivane::testing {

class FakeClock {
public:
    std::chrono::steady_clock::time_point now() const { return now_; }
    void advance(std::chrono::steady_clock::duration by) { now_ += by; }
    MonotonicClock function() {
        return [this] { return now_; };
    }

private:
    std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
};

class ScriptedPort : public serial::SerialPort {
public:
    struct Step {
        std::string bytes;
        std::chrono::steady_clock::duration takes;
    };

    explicit ScriptedPort(FakeClock& clock) : clock_(clock) {}

    // Queues what one read returns and how long that read takes (default: no wait).
    ScriptedPort& then(std::string bytes, std::chrono::steady_clock::duration takes = {}) {
        steps_.push_back({std::move(bytes), takes});
        return *this;
    }
    // Queues a read that returns nothing after the whole time-out.
    ScriptedPort& silence(int reads = 1) {
        for (int i = 0; i < reads; ++i) steps_.push_back({"", timeout_});
        return *this;
    }

    void set_baud_rate(std::uint32_t baud) override { baud_ = baud; }
    std::uint32_t baud_rate() const override { return baud_; }
    void set_read_timeout(std::chrono::milliseconds timeout) override { timeout_ = timeout; }
    std::chrono::milliseconds read_timeout() const override { return timeout_; }
    void set_dtr(bool active) override { dtr_ = active; }
    void set_rts(bool active) override { rts_ = active; }
    void set_lines(bool dtr_active, bool rts_active) override {
        dtr_ = dtr_active;
        rts_ = rts_active;
    }
    void open(const std::string& device) override {
        device_ = device;
        open_ = true;
    }
    bool is_open() const override { return open_; }
    std::string device() const override { return device_; }
    std::size_t read(std::uint8_t* into, std::size_t max) override {
        ++reads;
        if (steps_.empty()) {
            clock_.advance(timeout_);
            return 0;
        }
        Step& step = steps_.front();
        clock_.advance(step.takes);
        step.takes = {};
        const std::size_t n = std::min(max, step.bytes.size());
        std::copy_n(step.bytes.begin(), n, into);
        step.bytes.erase(0, n);
        if (step.bytes.empty()) steps_.pop_front();
        return n;
    }
    void write(std::span<const std::uint8_t> bytes) override { written.append(bytes.begin(), bytes.end()); }
    void flush() override {}
    void discard_input() override { ++discards; }
    void close() noexcept override { open_ = false; }

    bool dtr() const { return dtr_; }
    bool rts() const { return rts_; }

    std::string written;
    int reads = 0;
    int discards = 0;

private:
    FakeClock& clock_;
    std::deque<Step> steps_;
    std::chrono::milliseconds timeout_{200};
    std::uint32_t baud_ = 115200;
    bool dtr_ = false, rts_ = false, open_ = false;
    std::string device_;
};

}  // namespace lumivane::testing
