#include "virtual-module/virtual_module.h"

namespace lumivane::virtual_module {

VirtualModule::VirtualModule(Options options)
    : options_(std::move(options)),
      chip_(std::make_unique<VirtualEsp32>(options_)),
      server_(std::make_unique<Rfc2217Server>(*chip_, options_)) {
    thread_ = std::thread([this] { server_->run(stop_); });
}

VirtualModule::~VirtualModule() { stop(); }

void VirtualModule::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

}  // namespace lumivane::virtual_module
