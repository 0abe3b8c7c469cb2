// The WinHTTP transport's own ways under Wine: the proxy that the system names, a proxy that
// asks for a Windows logon, a route WinHTTP cannot take, and no server at all. The rules of
// the answers are the shared table (transport_table_test.cpp).
#include <gtest/gtest.h>

#include "support/closed_port_win.h"  // winsock2.h before anything brings windows.h

#include "updates/case_sites_beside_wine.h"
#include "updates/transport_support.h"

#include <iostream>
#include <sstream>

namespace lumivane::testing {
namespace {

const std::string NETWORK = std::string(messages::NETWORK);

// A case of the table that sends the request back as its body.
std::size_t echo_case() {
    for (std::size_t i = 0; i < transport_cases().size(); ++i)
        if (transport_cases()[i].echoes) return i;
    return 0;
}

Transport::Seams through_system_proxy(std::uint16_t site_port, const std::string& proxy, std::vector<ProxyQuery>& asked) {
    Transport::Seams seams{{}, WAIT_LIMIT, site_port};
    seams.system_proxy = [&asked, proxy](const ProxyQuery& query) {
        asked.push_back(query);
        return std::optional<ProxyRoute>(ProxyRoute{proxy});
    };
    return seams;
}

TEST(WinHttpTransport, TheSystemsProxyCarriesTheRequestsAndIsAskedOnce) {
    std::vector<ProxyQuery> asked;
    // The dev tunnel of this Transport would ask for a logon: only the system's proxy can succeed.
    Transport transport(through_system_proxy(logon_proxy_port(),
                                             "http://127.0.0.1:" + std::to_string(case_site_ports().trusted), asked));
    EventLog log;
    const std::size_t echo = echo_case();
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(as_text(transport.get(site_url(case_path(echo)), 1000, log.emit)), expected_body(echo));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].url, std::string(API_BASE));
    EXPECT_EQ(asked[0].scheme, "https");
    EXPECT_EQ(asked[0].host, std::string(RELEASE_HOST));
    EXPECT_EQ(asked[0].port, 443);
}

TEST(WinHttpTransport, AProxyThatWantsAWindowsLogonIsAFaultOfTheNetwork) {
    // The proxy answers every request with 407 for Negotiate or NTLM. The transport offers the
    // user's own logon once, through WinHTTP's automatic logon, and asks for no password;
    // a proxy that still refuses grants no tunnel, so nothing reaches the site, and the
    // request fails with the network message.
    std::vector<ProxyQuery> asked;
    Transport transport(through_system_proxy(case_site_ports().trusted,
                                             "http://127.0.0.1:" + std::to_string(logon_proxy_port()), asked));
    EventLog log;
    EXPECT_EQ(update_error_of([&] { transport.get(site_url(case_path(echo_case())), 1000, log.emit); }), NETWORK);
}

TEST(WinHttpTransport, ASocksProxyWhichWinHttpCannotUseMeansNoProxy) {
    std::vector<ProxyQuery> asked;
    Transport transport(through_system_proxy(case_site_ports().trusted, "socks4://127.0.0.1:1", asked));
    EventLog log;
    const std::size_t echo = echo_case();
    EXPECT_EQ(as_text(transport.get(site_url(case_path(echo)), 1000, log.emit)), expected_body(echo));
}


// The user reads the network message; the log keeps the failed call and its code in words,
// for whoever helps the user.
TEST(WinHttpTransport, NoServerIsANetworkFaultWhoseCallAndCodeAreLogged) {
    Transport transport(Transport::Seams{{}, std::chrono::seconds(2), closed_loopback_port()});
    EventLog log;
    std::ostringstream logged;
    std::streambuf* const before = std::clog.rdbuf(logged.rdbuf());
    const std::string message = update_error_of([&] { transport.get(site_url("/x"), 10, log.emit); });
    std::clog.rdbuf(before);
    EXPECT_EQ(message, NETWORK);
    EXPECT_EQ(logged.str(),
              "Запрос к сайту обновлений через WinHTTP не выполнен.\nПодробности: WinHttpSendRequest, код 12029: не удалось "
              "подключиться к серверу\n");
}

}  // namespace
}  // namespace lumivane::testing
