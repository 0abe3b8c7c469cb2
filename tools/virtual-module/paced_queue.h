#pragma once
// Bytes crossing a UART line: with pacing on, each byte takes 10/baud seconds (8N1) and
// the adapter adds its latency; with pacing off they cross at once. Like a USB adapter,
// the line is looked at once a packet's worth of bytes (or the end of a write) is due,
// not once per byte.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace lumivane::virtual_module {

class PacedQueue {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t PACKET = 64;

    PacedQueue(bool pacing, std::chrono::nanoseconds latency) : pacing_(pacing), latency_(latency) {}

    void push(std::vector<std::uint8_t> bytes, std::uint32_t baud, Clock::time_point ready) {
        if (!bytes.empty()) queue_.push_back({std::move(bytes), baud, ready, 0});
    }

    // Hands every byte that has fully crossed the line by now to sink(bytes, baud).
    template <typename Sink>
    void drain(Clock::time_point now, Sink&& sink) {
        while (!queue_.empty()) {
            Chunk& c = queue_.front();
            Clock::time_point start = std::max(c.ready + latency_, line_free_);
            if (now < start) return;
            std::size_t left = c.bytes.size() - c.taken;
            std::size_t n = left;
            if (pacing_) {
                double byte_ns = 1e10 / c.baud;
                n = std::min<std::size_t>(left, static_cast<std::size_t>(std::chrono::nanoseconds(now - start).count() / byte_ns));
                if (n == 0) return;
                line_free_ = start + std::chrono::nanoseconds(std::llround(static_cast<double>(n) * byte_ns));
            }
            std::span<const std::uint8_t> part(c.bytes.data() + c.taken, n);
            std::uint32_t baud = c.baud;
            c.taken += n;
            bool finished = c.taken == c.bytes.size();
            sink(part, baud);
            if (finished && !queue_.empty()) queue_.pop_front();
        }
    }

    // When the next packet (or the rest of the front write) will have crossed, or max()
    // when nothing waits.
    Clock::time_point next_due() const {
        if (queue_.empty()) return Clock::time_point::max();
        const Chunk& c = queue_.front();
        Clock::time_point start = std::max(c.ready + latency_, line_free_);
        if (!pacing_) return start;
        std::size_t bytes = std::min(PACKET, c.bytes.size() - c.taken);
        return start + std::chrono::nanoseconds(std::llround(static_cast<double>(bytes) * 1e10 / c.baud));
    }

    std::size_t pending() const {
        std::size_t n = 0;
        for (const Chunk& c : queue_) n += c.bytes.size() - c.taken;
        return n;
    }
    void clear() { queue_.clear(); }

private:
    struct Chunk {
        std::vector<std::uint8_t> bytes;
        std::uint32_t baud;
        Clock::time_point ready;
        std::size_t taken;
    };
    bool pacing_;
    std::chrono::nanoseconds latency_;
    std::deque<Chunk> queue_;
    Clock::time_point line_free_{};
};

}  // namespace lumivane::virtual_module
