#pragma once
// Which proxy, if any, carries the requests to the release site. Windows keeps the user's
// proxy in Internet Options (a manual proxy list with its bypass list, automatic detection,
// a configuration script), which libcurl does not read; these functions turn that
// configuration into the one setting the transport gives libcurl. They only compute: the
// platform files (system_proxy_*.cpp) ask the system.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumivane {

// The request the proxy is chosen for.
struct ProxyQuery {
    std::string url;     // handed to a configuration script
    std::string scheme;  // lower case, "https"
    std::string host;
    std::uint16_t port = 443;
};

// One proxy URL for libcurl ("http://proxy.corp:8080"), or "direct" when empty.
struct ProxyRoute {
    std::string proxy;

    static ProxyRoute direct() { return {}; }
    bool is_direct() const { return proxy.empty(); }
    bool operator==(const ProxyRoute&) const = default;
};

// WinHTTP's proxy list ("proxy:80", "http=a:1;https=b:2", entries apart by ";" or blanks)
// and bypass list ("<local>;*.corp.example;10.*") turned into the route for `query`: the
// entry for the query's scheme, else an entry for every scheme, else a "socks=" entry;
// direct when the bypass list names the host or no entry is usable.
ProxyRoute route_from_lists(std::string_view proxy_list, std::string_view bypass_list, const ProxyQuery& query);

// True when an entry of `bypass_list` names the query's host.
bool bypassed(std::string_view bypass_list, const ProxyQuery& query);

// The current user's Internet Options, as WinHTTP reports them.
struct UserProxySettings {
    bool readable = true;
    std::string failure;  // when not readable: the system's error, for the log
    bool auto_detect = false;
    std::string script_url;
    std::string proxy_list;
    std::string bypass_list;
};

// What automatic detection or the configuration script answered for one URL.
struct AutomaticAnswer {
    enum class Kind {
        Proxies,       // proxy_list and bypass_list hold the answer
        Direct,        // the script says: no proxy
        NothingFound,  // no configuration to detect on this network, which is the usual case
        Failed,        // a script that could not be fetched or run; `detail` says why
    };
    Kind kind = Kind::NothingFound;
    std::string proxy_list;
    std::string bypass_list;
    std::string detail;
};

using AutomaticLookup =
    std::function<AutomaticAnswer(const ProxyQuery& query, bool auto_detect, const std::string& script_url)>;
using ProxyLog = std::function<void(const std::string& line)>;

// The route the user's settings give: automatic detection or the script first, when either
// is switched on and finds something; else the manual proxy; else direct. Settings that
// cannot be read mean direct. Each of those failures writes one line to `log`.
ProxyRoute route_for_user(const UserProxySettings& settings, const ProxyQuery& query,
                          const AutomaticLookup& automatic, const ProxyLog& log);

// The value of an environment variable, or nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;
using SystemProxyLookup = std::function<std::optional<ProxyRoute>(const ProxyQuery& query)>;

// The route the transport sets, or nothing: libcurl itself follows the standard proxy
// variables ("https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" for https), so where one
// of them is set the system is not asked; `system` gives nothing where the system keeps no
// proxy setting of its own.
std::optional<ProxyRoute> transport_route(const ProxyQuery& query, const EnvironmentLookup& environment,
                                          const SystemProxyLookup& system);

}  // namespace lumivane
