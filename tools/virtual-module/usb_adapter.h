#pragma once
// A USB-UART bridge between the chip's UART and the host, as far as it shapes timing. The
// host reaches a full-speed device once per 1 ms frame. Towards the host the bridge sends
// whole USB packets; a part-filled packet goes at the next frame, or, on bridges with a
// latency timer (FTDI), only when that timer runs out: it counts from the last packet sent
// and restarts with each. Towards the chip, what the host writes goes out in the next frame.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumivane::virtual_module {

struct AdapterModel {
    std::string name;
    std::size_t packet_data = 64;  // data bytes in one USB packet towards the host
    std::chrono::nanoseconds frame = std::chrono::milliseconds(1);
    std::chrono::nanoseconds latency_timer{0};  // 0: a part-filled packet goes at the next frame
};

// ftdi: FT232R, 64-byte packets of which 2 are modem status, latency timer 16 ms by default.
// cp210x: CP2102, 64-byte packets. ch340: 32-byte packets (its bulk endpoints' size).
std::optional<AdapterModel> adapter_model(const std::string& name);
std::string adapter_names();  // "ftdi|cp210x|ch340"

class UsbBridge {
public:
    using Clock = std::chrono::steady_clock;

    UsbBridge(AdapterModel model, Clock::time_point epoch) : model_(std::move(model)), epoch_(epoch), last_sent_(epoch) {}

    // Bytes that crossed the chip's UART by `at`.
    void from_chip(std::span<const std::uint8_t> bytes, Clock::time_point at);
    // What has reached the host by now.
    std::vector<std::uint8_t> to_host(Clock::time_point now);
    // The next frame at which something may reach the host, or max() when nothing waits.
    Clock::time_point next_due() const;
    // When bytes the host writes at `at` reach the bridge's UART.
    Clock::time_point towards_chip(Clock::time_point at) const { return frame_at_or_after(at); }

    const AdapterModel& model() const { return model_; }

private:
    struct Byte {
        std::uint8_t value;
        Clock::time_point at;
    };
    Clock::time_point frame_at_or_after(Clock::time_point t) const;
    // Whether the latency timer has run out between the oldest waiting byte and frame f.
    bool timer_expired(Clock::time_point f) const;

    AdapterModel model_;
    Clock::time_point epoch_;
    Clock::time_point last_frame_{};
    Clock::time_point last_sent_;
    std::deque<Byte> waiting_;
};

}  // namespace lumivane::virtual_module
