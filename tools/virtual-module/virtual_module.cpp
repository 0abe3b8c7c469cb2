/*
 * Builds the chip, then a server on it, and runs that server on its own thread until stop sets the
 * shared flag and joins.
 */
#include "virtual-module/virtual_module.h"

#include "virtual-module/pty_server.h"
#include "virtual-module/rfc2217_server.h"

namespace lumivane::virtual_module {

std::unique_ptr<PortServer> make_server(VirtualEsp32& chip, const Options& options) {
    if (options.pty) return std::make_unique<PtyServer>(chip, options);
    return std::make_unique<Rfc2217Server>(chip, options);
}

// Members initialize in declaration order, so chip_ and server_ read options_ after it has taken
// the moved value.
VirtualModule::VirtualModule(Options options)
    : options_(std::move(options)),
      chip_(std::make_unique<VirtualEsp32>(options_)),
      server_(make_server(*chip_, options_)) {
    thread_ = std::thread([this] { server_->run(stop_); });
}

VirtualModule::~VirtualModule() { stop(); }

void VirtualModule::stop() {
    stop_ = true;
    // A second call, such as the destructor's after an explicit stop, finds the thread unjoinable
    // and returns.
    if (thread_.joinable()) thread_.join();
}

}  // namespace lumivane::virtual_module
