// lumivane-transport-case-site: the table's sites for the Windows transport's test, which runs
// under Wine beside this program. Each site is reached the way a Windows dev build reaches
// the release site, through a tunnel on loopback; one more tunnel asks for a Windows logon.
//   usage: lumivane-transport-case-site CERTIFICATES-DIR
// Prints "ports TRUSTED,UNTRUSTED,WRONG-HOST,LOGON" and serves until standard input closes.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common/option_reader.h"
#include "updates/transport_cases.h"
#include "release-site/connect_tunnel.h"
#include "release-site/site_server.h"

int main(int argc, char** argv) {
    using namespace lumivane::release_site;
    std::vector<std::string> operands;
    lumivane::tools::OptionReader reader(
        "lumivane-transport-case-site",
        "usage: lumivane-transport-case-site CERTIFICATES-DIR\n"
        "\n"
        "Serves the transport table's sites for the Windows transport's test under Wine: each site\n"
        "behind a tunnel on loopback, as a Windows dev build reaches the release site, and one more\n"
        "tunnel that asks for a Windows logon. The certificates (server, untrusted, wrong-host) come\n"
        "from CERTIFICATES-DIR. Prints \"ports TRUSTED,UNTRUSTED,WRONG-HOST,LOGON\" and serves until\n"
        "standard input closes.\n"
        "\n"
        "  -h, --help   this text\n");
    reader.operands(operands, 1, 1, "one certificates folder");
    if (const auto status = reader.read(argc, argv)) return *status;
    const std::string folder = operands.front();
    const std::string host(lumivane::RELEASE_HOST);
    try {
        std::vector<std::unique_ptr<SiteServer>> sites;
        std::vector<std::unique_ptr<ConnectTunnel>> tunnels;
        std::string ports;
        auto serve = [&](const std::string& name, ConnectTunnel::Mode mode) {
            sites.push_back(std::make_unique<SiteServer>(folder + "/" + name + ".pem", folder + "/" + name + ".key",
                                                         lumivane::testing::case_answer));
            tunnels.push_back(std::make_unique<ConnectTunnel>(host, sites.back()->start("127.0.0.1", 0), mode));
            ports += (ports.empty() ? "" : ",") + std::to_string(tunnels.back()->start("127.0.0.1", 0));
        };
        serve("server", ConnectTunnel::Mode::Open);
        serve("untrusted", ConnectTunnel::Mode::Open);
        serve("wrong-host", ConnectTunnel::Mode::Open);
        serve("server", ConnectTunnel::Mode::LogonRequired);
        std::cout << "ports " << ports << std::endl;
        for (std::string line; std::getline(std::cin, line);) {
        }
        for (auto& tunnel : tunnels) tunnel->stop();
        for (auto& site : sites) site->stop();
    } catch (const std::exception& error) {
        std::cerr << "lumivane-transport-case-site: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
