// lumivane-release-site: the release site on loopback, over HTTPS with the dev CA's
// certificate for the release host, serving a site tree as kitgen writes it.
#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/option_reader.h"
#include "release-site/connect_tunnel.h"
#include "release-site/site_server.h"
#include "release-site/site_tree.h"
#include "updates/dev_site.h"
#include "updates/site_rules.h"

namespace {

std::atomic<bool> stop_requested{false};

extern "C" void request_stop(int) { stop_requested = true; }

std::string usage() {
    return std::string("usage: lumivane-release-site --root DIR/site [--fault NAME]... [--port PORT]\n"
                       "                            [--tunnel PORT [--certificates DIR]]\n"
                       "\n"
                       "Serves a release site tree (as lumivane-kitgen writes it) over HTTPS on the address and\n"
                       "port that this dev build's release host connects to, with the dev CA's certificate:\n"
                       "" LUMIVANE_DEV_SITE_ADDRESS " and the port in LUMIVANE_DEV_SITE_PORT, else " +
                       std::to_string(lumivane::dev_site::DEFAULT_PORT) +
                       ". The programs of this build reach it when started\n"
                       "with the same LUMIVANE_DEV_SITE_PORT. A port that is taken is refused: exit 1.\n"
                       "\n"
                       "  --root DIR/site   the site tree to serve\n"
                       "  --fault NAME      answer wrongly in one of the ways below (repeatable)\n"
                       "  --port PORT       listen on PORT instead (0: a free port, printed); start the programs\n"
                       "                    that fetch from it with LUMIVANE_DEV_SITE_PORT=PORT\n"
                       "  --tunnel PORT     serve a Windows dev build instead: it asks 127.0.0.1:PORT (0: a free\n"
                       "                    port, printed) for a tunnel to the release host, as it asks a proxy;\n"
                       "                    the HTTPS port behind the tunnel is then a free one\n"
                       "  --certificates DIR  server.pem and server.key from DIR (that build's dev-site folder)\n"
                       "                    instead of this build's own\n"
                       "  -h, --help        this text\n"
                       "\n") +
           lumivane::release_site::FAULT_HELP;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace lumivane::release_site;
    std::string root;
    std::vector<SiteFault> faults;
    std::optional<std::uint16_t> site_port;
    std::optional<std::uint16_t> tunnel_port;
    std::string certificates;
    const auto port_number = [](std::optional<std::uint16_t>& into) {
        return [&into](const std::string& text) {
            const auto port = lumivane::tools::whole_number<std::uint16_t>(text, 0, 65535);
            if (!port) throw std::invalid_argument("expected a port number from 0 to 65535, got \"" + text + "\"");
            into = *port;
        };
    };
    lumivane::tools::OptionReader reader("lumivane-release-site", usage());
    reader.text("--root", root)
        .value("--fault", [&](const std::string& name) { faults.push_back(parse_fault(name)); })
        .value("--port", port_number(site_port))
        .value("--tunnel", port_number(tunnel_port))
        .text("--certificates", certificates);
    if (const auto status = reader.read(argc, argv)) return *status;
    if (root.empty()) return reader.refuse("--root DIR/site is required");
    if (!certificates.empty() && !tunnel_port) return reader.refuse("--certificates goes with --tunnel");
    if (site_port && tunnel_port) return reader.refuse("--port and --tunnel exclude each other");
    if (!site_port && !tunnel_port) {
        try {
            site_port = lumivane::dev_site::port();
        } catch (const std::runtime_error& error) {
            return reader.refuse(error.what());
        }
    }
    const std::string cert = certificates.empty() ? LUMIVANE_DEV_SERVER_CERT : certificates + "/server.pem";
    const std::string key = certificates.empty() ? LUMIVANE_DEV_SERVER_KEY : certificates + "/server.key";

    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);
    std::mutex out;
    try {
        SiteTree tree(root, faults);
        SiteServer server(
            cert, key,
            [&tree](const RequestSeen& request) { return tree.answer(request); },
            [&out](const std::string& line) {
                std::lock_guard lock(out);
                std::cout << line << std::endl;
            });
        std::uint16_t port = 0;
        std::optional<ConnectTunnel> tunnel;
        try {
            if (tunnel_port) {
                tunnel.emplace(std::string(lumivane::RELEASE_HOST), server.start(LUMIVANE_DEV_SITE_ADDRESS, 0));
                port = tunnel->start(LUMIVANE_DEV_SITE_ADDRESS, *tunnel_port);
            } else {
                port = server.start(LUMIVANE_DEV_SITE_ADDRESS, *site_port);
            }
        } catch (const std::runtime_error& error) {
            // Never a second listener beside another program's: the fetches would meet either.
            std::cerr << "lumivane-release-site: " << error.what()
                      << "\nIs another lumivane-release-site running? Stop it, or serve on another port: --port 0"
                         " takes a free one and prints it; start the programs that fetch from this site with"
                         " LUMIVANE_DEV_SITE_PORT set to it.\n";
            return 1;
        }
        {
            std::lock_guard lock(out);
            std::cout << "listening on " << LUMIVANE_DEV_SITE_ADDRESS << ":" << port << std::endl;
        }
        while (!stop_requested) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (tunnel) tunnel->stop();
        server.stop();
    } catch (const std::exception& error) {
        std::cerr << "lumivane-release-site: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
