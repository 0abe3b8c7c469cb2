#pragma once
// The virtual module running on a thread of the calling process, for tests that want its
// flash or a quick start; the same servers as the lumivane-virtual-module program.
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "virtual-module/options.h"
#include "virtual-module/port_server.h"
#include "virtual-module/virtual_esp32.h"

namespace lumivane::virtual_module {

// The server of the options: on a pseudo-terminal with options.pty, else on RFC 2217.
std::unique_ptr<PortServer> make_server(VirtualEsp32& chip, const Options& options);

class VirtualModule {
public:
    explicit VirtualModule(Options options);
    ~VirtualModule();
    VirtualModule(const VirtualModule&) = delete;
    VirtualModule& operator=(const VirtualModule&) = delete;

    // The name to open: "rfc2217://127.0.0.1:PORT", or with options.pty the
    // pseudo-terminal's device path, such as "/dev/pts/3".
    std::string url() const { return server_->url(); }
    // Stops serving; the chip and its flash stay for inspection.
    void stop();
    // Only while stopped, or between connections when nothing talks to it.
    VirtualEsp32& chip() { return *chip_; }

private:
    Options options_;
    std::unique_ptr<VirtualEsp32> chip_;
    std::unique_ptr<PortServer> server_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace lumivane::virtual_module
