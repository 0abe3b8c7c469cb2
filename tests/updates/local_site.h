#pragma once
// The release host served from this process over real TLS on loopback. Each site listens
// on a port of its own, so tests run side by side; only the port differs from what the
// dev build's own mapping would connect to.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "updates/transport_support.h"
#include "release-site/site_server.h"
#include "updates/transport.h"

namespace lumivane::testing {

using release_site::Answer;
using release_site::RequestSeen;
using release_site::SiteServer;

class LocalSite {
public:
    explicit LocalSite(SiteServer::Handler handler, const char* cert = LUMIVANE_DEV_SERVER_CERT,
                       const char* key = LUMIVANE_DEV_SERVER_KEY)
        : server_(cert, key, std::move(handler)), port_(server_.start("127.0.0.1", 0)) {}

    // A Transport whose release host connects to this site.
    Transport::Seams seams(std::chrono::milliseconds wait_limit = WAIT_LIMIT, Transport::Clock clock = {}) const {
        return Transport::Seams{std::move(clock), wait_limit, port_};
    }
    std::vector<RequestSeen> requests() const { return server_.requests(); }
    std::uint16_t port() const { return port_; }

private:
    SiteServer server_;
    std::uint16_t port_;
};

}  // namespace lumivane::testing
