#include <csignal>

#include "virtual-module/stop_request.h"

namespace lumivane::virtual_module {

void watch_stop_requests(std::atomic<bool>& stop) { stop_on_signals(stop, {SIGTERM, SIGINT}); }

}  // namespace lumivane::virtual_module
