#pragma once
// The wire between the host's end of a USB-UART adapter and the chip's UART, whatever
// carries the host's end (an RFC 2217 connection or a pseudo-terminal): bytes each way with
// their pacing and the adapter's latency, the USB bridge's timing, the host's rate, and the
// fault that cuts the line after so many bytes.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "virtual-module/options.h"
#include "virtual-module/paced_queue.h"
#include "virtual-module/usb_adapter.h"
#include "virtual-module/virtual_esp32.h"

namespace lumivane::virtual_module {

class ChipWire {
public:
    // fault: the one in force for this connection; the wire cuts at most once.
    ChipWire(VirtualEsp32& chip, const Options& options, const Fault& fault);

    // Bytes the host wrote at its rate then; they join the line behind what still crosses it.
    void from_host(Bytes bytes, std::uint32_t host_baud, Clock::time_point now);
    // Runs the chip up to now and hands what has reached the host (read at host_baud, the
    // host's rate now) to `deliver`. False once the disconnect fault has cut the line: the
    // bytes before the cut have been delivered and the connection is to end.
    bool pump(Clock::time_point now, std::uint32_t host_baud, const std::function<void(Bytes)>& deliver);
    // When something is due next, at the latest `idle` from now.
    Clock::time_point next_due(Clock::time_point now, std::chrono::nanoseconds idle) const;

    std::size_t waiting_for_chip() const { return to_chip_.pending(); }
    bool cut() const { return cut_; }
    // What the chip sent that the host has not received yet is dropped.
    void purge_towards_host();
    // What the host sent that the chip has not received yet is dropped.
    void purge_towards_chip() { to_chip_.clear(); }

private:
    VirtualEsp32& chip_;
    const Options& options_;
    Fault fault_;
    PacedQueue to_chip_, to_host_;
    std::optional<UsbBridge> bridge_;
    std::uint64_t sent_to_host_ = 0;
    bool cut_ = false;
    Clock::time_point next_timer_ = Clock::time_point::max();
};

}  // namespace lumivane::virtual_module
