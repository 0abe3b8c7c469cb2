#include "virtual-module/chip_wire.h"

#include <algorithm>
#include <iostream>

namespace lumivane::virtual_module {
namespace {

std::chrono::nanoseconds latency_of(const Options& options) {
    return std::chrono::nanoseconds(static_cast<std::int64_t>(options.latency_ms * 1e6));
}

}  // namespace

ChipWire::ChipWire(VirtualEsp32& chip, const Options& options, const Fault& fault)
    : chip_(chip),
      options_(options),
      fault_(fault),
      to_chip_(options.pacing, latency_of(options)),
      to_host_(options.pacing, latency_of(options)) {
    if (!options.adapter.empty()) bridge_.emplace(*adapter_model(options.adapter), Clock::now());
    // Whatever the chip said while nobody listened is gone.
    chip_.advance(Clock::now());
    chip_.tx().clear();
}

void ChipWire::from_host(Bytes bytes, std::uint32_t host_baud, Clock::time_point now) {
    to_chip_.push(std::move(bytes), host_baud, bridge_ ? bridge_->towards_chip(now) : now);
}

void ChipWire::purge_towards_host() {
    to_host_.clear();
    chip_.tx().clear();
}

bool ChipWire::pump(Clock::time_point now, std::uint32_t host_baud, const std::function<void(Bytes)>& deliver) {
    if (cut_) return false;
    next_timer_ = chip_.advance(now);
    to_chip_.drain(now, [&](std::span<const std::uint8_t> bytes, std::uint32_t baud) { chip_.receive(bytes, baud, now); });
    // What the chip sends once its flash work is done stays with the chip until then, so a
    // reset can still take it back.
    auto& tx = chip_.tx();
    while (!tx.empty() && tx.front().ready <= now) {
        to_host_.push(std::move(tx.front().bytes), tx.front().baud, tx.front().ready);
        tx.pop_front();
    }
    // Bytes reach the host through the bridge, and the disconnect fault cuts them there.
    auto send = [&](Bytes out) {
        if (cut_ || out.empty()) return;
        if (fault_.kind == FaultKind::DisconnectAfter && sent_to_host_ + out.size() >= fault_.after_bytes) {
            out.resize(static_cast<std::size_t>(fault_.after_bytes - sent_to_host_));
            sent_to_host_ += out.size();
            cut_ = true;
            if (options_.verbose) std::cerr << "virtual-module: fault: disconnected after " << fault_.after_bytes << " bytes\n";
            deliver(std::move(out));
            return;
        }
        sent_to_host_ += out.size();
        deliver(std::move(out));
    };
    to_host_.drain(now, [&](std::span<const std::uint8_t> bytes, std::uint32_t baud) {
        Bytes out(bytes.begin(), bytes.end());
        // The host's UART samples at its own rate; at another rate it reads garbage.
        if (baud != host_baud)
            for (auto& b : out) b = garbled(b);
        if (bridge_)
            bridge_->from_chip(out, now);
        else
            send(std::move(out));
    });
    if (bridge_) send(bridge_->to_host(now));
    return !cut_;
}

Clock::time_point ChipWire::next_due(Clock::time_point now, std::chrono::nanoseconds idle) const {
    Clock::time_point wake = std::min({next_timer_, to_chip_.next_due(), to_host_.next_due(), Clock::time_point(now + idle)});
    if (bridge_) wake = std::min(wake, bridge_->next_due());
    const auto& tx = chip_.tx();
    if (!tx.empty()) wake = std::min(wake, tx.front().ready);
    return wake;
}

}  // namespace lumivane::virtual_module
