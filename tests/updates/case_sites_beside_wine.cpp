// The table's sites as lumivane-transport-case-site serves them beside Wine: their tunnel
// ports come in LUMIVANE_CASE_SITE_PORTS (see with_case_site.sh).
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "updates/case_sites_beside_wine.h"

namespace lumivane::testing {

std::vector<std::uint16_t> tunnel_ports() {
    std::vector<std::uint16_t> ports;
    if (const char* text = std::getenv("LUMIVANE_CASE_SITE_PORTS")) {
        std::stringstream in(text);
        for (std::string port; std::getline(in, port, ',');) ports.push_back(static_cast<std::uint16_t>(std::stoul(port)));
    }
    if (ports.size() != 4) ADD_FAILURE() << "LUMIVANE_CASE_SITE_PORTS must name four ports: run through with_case_site.sh";
    ports.resize(4);
    return ports;
}

CaseSitePorts case_site_ports() {
    const auto ports = tunnel_ports();
    return {ports[0], ports[1], ports[2]};
}

std::uint16_t logon_proxy_port() { return tunnel_ports()[3]; }

}  // namespace lumivane::testing
