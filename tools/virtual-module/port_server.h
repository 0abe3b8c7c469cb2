#pragma once
// How the virtual module's UART reaches a host: served until asked to stop.
#include <atomic>
#include <string>

namespace lumivane::virtual_module {

class PortServer {
public:
    virtual ~PortServer() = default;
    // The name a host opens: "rfc2217://127.0.0.1:PORT" or a pseudo-terminal's device path.
    virtual std::string url() const = 0;
    virtual void run(const std::atomic<bool>& stop) = 0;
};

}  // namespace lumivane::virtual_module
