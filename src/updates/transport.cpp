#include "updates/transport.h"

#include <iostream>
#include <mutex>

#include "updates/transport_shared.h"

namespace lumivane {
namespace {
std::mutex connections_mutex;
std::optional<std::string> connections_forbidden;  // the message, once switched off
}  // namespace

void forbid_connections(const std::string& message) {
    std::lock_guard lock(connections_mutex);
    if (!connections_forbidden) connections_forbidden = message;
}

namespace transport_shared {

void check_connections_allowed() {
    std::lock_guard lock(connections_mutex);
    if (connections_forbidden) throw ConnectionsForbidden(*connections_forbidden);
}

void log_line(const std::string& line) { std::clog << (line + "\n") << std::flush; }

ProxyQuery release_host_query() { return {std::string(API_BASE), "https", std::string(RELEASE_HOST), 443}; }

}  // namespace transport_shared
}  // namespace lumivane
