#include "updates/transport.h"

#include <iostream>
#include <mutex>

#include "base/details.h"
#include "updates/dev_site.h"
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

void client_not_started(const std::exception& cause) {
    log_line(text::with_details(messages::CLIENT_NOT_STARTED, cause.what()));
    throw UpdateError(std::string(messages::NETWORK));
}

#ifdef LUMIVANE_DEV_SITE
std::uint16_t dev_site_port(std::uint16_t seam) {
    if (seam != 0) return seam;
    try {
        return dev_site::port();
    } catch (const std::runtime_error& cause) {
        client_not_started(cause);
    }
}
#endif

}  // namespace transport_shared
}  // namespace lumivane
