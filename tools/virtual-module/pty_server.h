#pragma once
// Serves the virtual chip's UART on a pseudo-terminal: the host opens its device path as a
// local serial port. A pseudo-terminal has no modem lines, so the board behaves as one
// whose adapter cannot reach EN and GPIO0: its BOOT button is held from power-on, and only
// the user (--press-en-after) restarts it, into its firmware or its download mode. The host's rate is read from the terminal
// settings it makes. Hosts come one after another, each from its open to its close.
#include <atomic>
#include <string>

#include "virtual-module/options.h"
#include "virtual-module/port_server.h"
#include "virtual-module/pseudo_terminal.h"
#include "virtual-module/virtual_esp32.h"

namespace lumivane::virtual_module {

class PtyServer final : public PortServer {
public:
    PtyServer(VirtualEsp32& chip, const Options& options);

    std::string url() const override { return terminal_.device(); }
    void run(const std::atomic<bool>& stop) override;

private:
    void serve(const std::atomic<bool>& stop);

    VirtualEsp32& chip_;
    const Options& options_;
    PseudoTerminal terminal_;
    bool disconnect_fired_ = false;
};

}  // namespace lumivane::virtual_module
