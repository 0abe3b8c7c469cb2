#pragma once
// The release host served from this process over real TLS on loopback. Each site listens
// on a port of its own, so tests run side by side; only the port differs from what the
// dev build's own mapping would connect to.
#include <any>
#include <atomic>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "release-site/site_server.h"
#include "updates/transport.h"

namespace lumivane::testing {

using release_site::Answer;
using release_site::RequestSeen;
using release_site::SiteServer;

inline std::string site_url(const std::string& path) { return "https://" + std::string(RELEASE_HOST) + path; }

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

// A monotonic clock that tests move by hand.
class ManualClock {
public:
    std::chrono::steady_clock::time_point now() const { return base_ + std::chrono::nanoseconds(offset_ns_.load()); }
    void advance(std::chrono::nanoseconds by) { offset_ns_ += by.count(); }
    Transport::Clock function() {
        return [this] { return now(); };
    }

private:
    std::chrono::steady_clock::time_point base_ = std::chrono::steady_clock::now();
    std::atomic<long long> offset_ns_{0};
};

// Every event a call emitted, in order.
struct EventLog {
    std::vector<std::pair<std::string, std::any>> events;
    Emit emit = [this](const std::string& kind, std::any value) { events.emplace_back(kind, std::move(value)); };

    std::vector<double> progress() const {
        std::vector<double> out;
        for (const auto& [kind, value] : events)
            if (kind == "progress") out.push_back(std::any_cast<double>(value));
        return out;
    }
    std::vector<std::string> stages() const {
        std::vector<std::string> out;
        for (const auto& [kind, value] : events)
            if (kind == "stage") out.push_back(std::any_cast<std::string>(value));
        return out;
    }
};

// The message of the UpdateError that `call` fails with, or "" when it does not.
template <typename Call>
std::string update_error_of(Call&& call) {
    try {
        call();
    } catch (const UpdateError& error) {
        return error.what();
    }
    return "";
}

}  // namespace lumivane::testing
