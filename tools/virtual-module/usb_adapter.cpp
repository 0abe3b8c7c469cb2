#include "virtual-module/usb_adapter.h"

#include <algorithm>

namespace lumivane::virtual_module {

std::optional<AdapterModel> adapter_model(const std::string& name) {
    using std::chrono::milliseconds;
    if (name == "ftdi") return AdapterModel{name, 62, milliseconds(1), milliseconds(16)};
    if (name == "cp210x") return AdapterModel{name, 64, milliseconds(1), milliseconds(0)};
    if (name == "ch340") return AdapterModel{name, 32, milliseconds(1), milliseconds(0)};
    return std::nullopt;
}

std::string adapter_names() { return "ftdi|cp210x|ch340"; }

UsbBridge::Clock::time_point UsbBridge::frame_at_or_after(Clock::time_point t) const {
    if (t <= epoch_) return epoch_;
    auto frames = (t - epoch_ + model_.frame - std::chrono::nanoseconds(1)) / model_.frame;
    return epoch_ + frames * model_.frame;
}

void UsbBridge::from_chip(std::span<const std::uint8_t> bytes, Clock::time_point at) {
    for (std::uint8_t b : bytes) waiting_.push_back({b, at});
}

bool UsbBridge::timer_expired(Clock::time_point f) const {
    if (model_.latency_timer.count() == 0) return true;
    // The timer runs out at last_sent_ + k * latency; the first time after the oldest
    // waiting byte came in is when the bridge sends what it has.
    auto since = waiting_.front().at - last_sent_;
    auto periods = since.count() <= 0 ? 1 : (since + model_.latency_timer - std::chrono::nanoseconds(1)) / model_.latency_timer;
    return last_sent_ + std::max<std::int64_t>(periods, 1) * model_.latency_timer <= f;
}

std::vector<std::uint8_t> UsbBridge::to_host(Clock::time_point now) {
    std::vector<std::uint8_t> out;
    while (!waiting_.empty()) {
        Clock::time_point f = std::max(last_frame_ + model_.frame, frame_at_or_after(waiting_.front().at));
        if (f > now) break;
        last_frame_ = f;
        std::size_t arrived = 0;
        while (arrived < waiting_.size() && waiting_[arrived].at <= f) ++arrived;
        // Whole packets go at once; the part-filled last one with them only once the
        // latency timer allows it.
        std::size_t send = timer_expired(f) ? arrived : arrived / model_.packet_data * model_.packet_data;
        if (send == 0) continue;
        for (std::size_t i = 0; i < send; ++i) out.push_back(waiting_[i].value);
        waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(send));
        last_sent_ = f;
    }
    return out;
}

UsbBridge::Clock::time_point UsbBridge::next_due() const {
    if (waiting_.empty()) return Clock::time_point::max();
    return std::max(last_frame_ + model_.frame, frame_at_or_after(waiting_.front().at));
}

}  // namespace lumivane::virtual_module
