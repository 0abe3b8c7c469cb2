#pragma once
// A serial port driven by a script, with a fake monotonic clock: each read returns the next
// scripted chunk and advances the clock by the time that read takes. Once the script is
// used up, every read waits its whole time-out and returns nothing.
#include <algorithm>
#include <chrono>
#include <deque>
#include <string>

#include "core/boot_observer.h"
#include "support/fake_port.h"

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

class ScriptedPort : public FakePort {
public:
    struct Step {
        std::string bytes;
        std::chrono::steady_clock::duration takes;
    };

    explicit ScriptedPort(FakeClock& clock) : FakePort(std::chrono::milliseconds(200)), clock_(clock) {}

    // Queues what one read returns and how long that read takes (default: no wait).
    ScriptedPort& then(std::string bytes, std::chrono::steady_clock::duration takes = {}) {
        steps_.push_back({std::move(bytes), takes});
        return *this;
    }
    // Queues a read that returns nothing after the whole time-out.
    ScriptedPort& silence(int reads = 1) {
        for (int i = 0; i < reads; ++i) steps_.push_back({"", read_timeout()});
        return *this;
    }

    std::size_t read(std::uint8_t* into, std::size_t max) override {
        ++reads;
        if (steps_.empty()) {
            clock_.advance(read_timeout());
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
    void discard_input() override { ++discards; }

    std::string written;
    int reads = 0;
    int discards = 0;

private:
    FakeClock& clock_;
    std::deque<Step> steps_;
};

}  // namespace lumivane::testing
