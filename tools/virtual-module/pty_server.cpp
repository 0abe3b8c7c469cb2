#include "virtual-module/pty_server.h"

#include <iostream>
#include <thread>

#include "virtual-module/chip_wire.h"

namespace lumivane::virtual_module {
namespace {

using std::chrono::milliseconds;

// As on the network port: past this much unread by the chip, the host's bytes wait in the
// terminal, whose own buffer then holds the host back.
constexpr std::size_t RX_BUFFER_LIMIT = 64 * 1024;
// What the adapter holds for a host that does not read; beyond it, as on a real one, the
// oldest bytes are lost.
constexpr std::size_t TX_BUFFER_LIMIT = 1 << 20;
constexpr auto IDLE_WAKE = milliseconds(50);
// How often the module looks whether a host has opened the device.
constexpr auto LOOK_FOR_HOST = milliseconds(20);

}  // namespace

PtyServer::PtyServer(VirtualEsp32& chip, const Options& options) : chip_(chip), options_(options) {}

void PtyServer::run(const std::atomic<bool>& stop) {
    while (!stop) {
        // Nobody listens: the chip runs on and what it says is lost.
        chip_.advance(Clock::now());
        chip_.tx().clear();
        if (!terminal_.peer_open()) {
            std::this_thread::sleep_for(LOOK_FOR_HOST);
            continue;
        }
        if (options_.verbose) std::cerr << "virtual-module: " << terminal_.device() << " opened\n";
        serve(stop);
        chip_.host_left(Clock::now());
        if (options_.verbose) std::cerr << "virtual-module: " << terminal_.device() << " closed\n";
        terminal_.make_raw();
    }
}

void PtyServer::serve(const std::atomic<bool>& stop) {
    const bool cut_pending = options_.fault.kind == FaultKind::DisconnectAfter && !disconnect_fired_;
    ChipWire wire(chip_, options_, cut_pending ? options_.fault : Fault{});
    Bytes towards_host;  // delivered by the wire, not yet taken by the terminal
    std::uint8_t buffer[16384];
    while (!stop) {
        auto now = Clock::now();
        const std::uint32_t host_baud = terminal_.peer_baud();
        const bool whole = wire.pump(now, host_baud, [&](Bytes out) { towards_host.insert(towards_host.end(), out.begin(), out.end()); });
        if (!towards_host.empty()) {
            const std::size_t taken = terminal_.write(towards_host);
            towards_host.erase(towards_host.begin(), towards_host.begin() + static_cast<std::ptrdiff_t>(taken));
        }
        if (towards_host.size() > TX_BUFFER_LIMIT)
            towards_host.erase(towards_host.begin(), towards_host.end() - static_cast<std::ptrdiff_t>(TX_BUFFER_LIMIT));
        if (!whole) {
            disconnect_fired_ = true;
            // Give the host what came before the cut, then pull the plug.
            for (int i = 0; i < 100 && !towards_host.empty(); ++i) {
                std::this_thread::sleep_for(milliseconds(1));
                const std::size_t taken = terminal_.write(towards_host);
                towards_host.erase(towards_host.begin(), towards_host.begin() + static_cast<std::ptrdiff_t>(taken));
            }
            if (!terminal_.hang_up())
                std::cerr << "virtual-module: fault: cannot hang up " << terminal_.device()
                          << " (only the superuser may); the line stays\n";
            // The host sees its reads end and closes the device; the next one starts afresh.
            while (!stop && terminal_.peer_open()) std::this_thread::sleep_for(LOOK_FOR_HOST);
            return;
        }
        auto wait = std::chrono::duration_cast<std::chrono::microseconds>(wire.next_due(now, IDLE_WAKE) - Clock::now());
        if (wait.count() < 0) wait = std::chrono::microseconds(0);
        // With bytes the terminal could not take yet, look again soon.
        if (!towards_host.empty()) wait = std::min(wait, std::chrono::microseconds(1000));
        if (wire.waiting_for_chip() >= RX_BUFFER_LIMIT) {
            std::this_thread::sleep_for(wait);
            continue;
        }
        const PseudoTerminal::Ready ready = terminal_.wait(wait, !towards_host.empty());
        if (ready.readable) {
            const std::size_t got = terminal_.read(buffer, sizeof buffer);
            if (got > 0) {
                wire.from_host(Bytes(buffer, buffer + got), terminal_.peer_baud(), Clock::now());
                continue;
            }
        }
        // The host closed the device.
        if (ready.hung_up) return;
    }
}

}  // namespace lumivane::virtual_module
