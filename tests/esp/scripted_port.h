#pragma once
// A serial port with a scripted device behind it, for the timing and mess that a real
// device can produce: answers split into single bytes, text between frames, frames that
// never end, wrong lengths and digests, silence. Reads wait the port's time-out in real
// time, so a test sees the client's own time-outs at work.
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "esp/protocol.h"
#include "esp/slip.h"
#include "support/fake_port.h"

namespace lumivane::esp::testing {

class ScriptedPort final : public lumivane::testing::FakePort {
public:
    // Called with each complete frame the host writes; answers through the port.
    using Device = std::function<void(const Bytes& frame, ScriptedPort& port)>;

    struct Shared {
        bool open = false;
        int opened = 0;
    };

    explicit ScriptedPort(Device device) : device_(std::move(device)), shared_(std::make_shared<Shared>()) {}
    std::shared_ptr<Shared> shared() const { return shared_; }

    // Device side.
    void send_raw(const Bytes& bytes) { rx_.insert(rx_.end(), bytes.begin(), bytes.end()); }
    void send_frame(const Bytes& payload) { send_raw(slip_encode(payload)); }
    // A response as the ROM (4 status bytes) or the stub (2) would send it.
    void answer(std::uint8_t op, std::uint32_t value = 0, Bytes payload = {}, std::uint8_t error = 0) {
        send_frame(response_packet(op, value, payload, error, stub ? Loader::Stub : Loader::Rom));
    }
    bool stub = false;
    std::size_t bytes_per_read = 1 << 20;  // 1 splits every answer into single bytes
    std::function<void()> on_idle_read;    // runs when a read finds nothing (e.g. to stream noise)
    std::function<void(bool dtr, bool rts)> on_lines;
    std::string receive_faults;  // what the driver reports of bytes lost on the way in


    void open(const std::string& device) override {
        FakePort::open(device);
        shared_->open = true;
        ++shared_->opened;
    }
    void close() noexcept override {
        FakePort::close();
        shared_->open = false;
    }
    std::size_t read(std::uint8_t* into, std::size_t max) override {
        require_open();
        if (rx_.empty() && on_idle_read) on_idle_read();
        if (rx_.empty()) {
            std::this_thread::sleep_for(read_timeout());
            return 0;
        }
        std::size_t n = std::min({max, rx_.size(), bytes_per_read});
        std::copy_n(rx_.begin(), n, into);
        rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(n));
        return n;
    }
    void write(std::span<const std::uint8_t> bytes) override {
        std::deque<Bytes> frames;
        decoder_.feed(bytes, frames);
        for (const Bytes& f : frames) device_(f, *this);
    }
    void discard_input() override { rx_.clear(); }
    std::string take_receive_faults() override { return std::exchange(receive_faults, std::string()); }

protected:
    void lines_set(bool dtr_active, bool rts_active) override {
        if (on_lines) on_lines(dtr_active, rts_active);
    }

private:
    Device device_;
    std::shared_ptr<Shared> shared_;
    SlipDecoder decoder_{1 << 16};
    std::deque<std::uint8_t> rx_;
};

}  // namespace lumivane::esp::testing
