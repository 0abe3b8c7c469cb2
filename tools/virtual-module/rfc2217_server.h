#pragma once
// Serves the virtual chip's UART as an RFC 2217 port: one client at a time, one after
// another, until asked to stop. A client that comes while another is served is turned away,
// as a port held by another program would be.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "serial/tcp_socket.h"
#include "virtual-module/options.h"
#include "virtual-module/port_server.h"
#include "virtual-module/virtual_esp32.h"

namespace lumivane::virtual_module {

class Rfc2217Server final : public PortServer {
public:
    Rfc2217Server(VirtualEsp32& chip, const Options& options);

    std::uint16_t port() const { return listener_.port(); }
    std::string url() const override;
    void run(const std::atomic<bool>& stop) override;

private:
    // With a fault plan, the next entry (or none) for a new connection.
    void arm_next_fault();
    void serve(serial::TcpStream& client, const std::atomic<bool>& stop);
    void watch_newcomers(std::chrono::steady_clock::time_point now);

    VirtualEsp32& chip_;
    const Options& options_;
    serial::TcpListener listener_;
    Fault fault_;  // the one in force for the connection being served
    bool disconnect_fired_ = false;
    // A client that arrived while another was served, until it is served or turned away.
    std::optional<serial::TcpStream> waiting_;
    std::chrono::steady_clock::time_point waiting_since_{};
    std::chrono::steady_clock::time_point next_look_{};
    std::size_t connections_ = 0;
};

}  // namespace lumivane::virtual_module
