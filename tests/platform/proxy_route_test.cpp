// The system proxy as the transport receives it: WinHTTP's lists, the order of the user's
// settings, and the standard variables that keep working where they are set.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "updates/system_proxy/proxy_route.h"

namespace lumivane::testing {
namespace {

// The query every case uses unless it overrides the host: an https URL on port 443. Its scheme
// selects the per-scheme proxy entry, and its host and port are matched against bypass entries.
const ProxyQuery SITE{"https://releases.lumivane.example/api/esp32-installer/v1", "https",
                      "releases.lumivane.example", 443};

// Copies SITE with only the host changed, for bypass cases about names without dots, IPv6
// addresses or localhost.
ProxyQuery with_host(std::string host) {
    ProxyQuery query = SITE;
    query.host = std::move(host);
    return query;
}

// One proxy list and one bypass list in WinHTTP's text form, with the single route expected for
// the query.
struct ListCase {
    const char* name;
    std::string proxy_list;
    std::string bypass_list;
    std::string expected;  // the proxy URL, "" for direct
    ProxyQuery query = SITE;
};

TEST(ProxyLists, OneProxyUrlOrDirect) {
    const std::vector<ListCase> cases = {
        {"empty answer", "", "", ""},
        {"blanks only", " ;\t; ", "", ""},
        {"one proxy for every scheme", "proxy.corp:8080", "", "http://proxy.corp:8080"},
        {"no port means port 80", "proxy.corp", "", "http://proxy.corp:80"},
        {"per-scheme list", "http=a:1;https=b:2", "", "http://b:2"},
        {"per-scheme list apart by blanks, key in capitals", "http=a:1 HTTPS=b:2", "", "http://b:2"},
        {"only other schemes listed", "http=a:1;ftp=f:21", "", ""},
        {"socks when the scheme has no entry", "http=a:1;socks=s:1081", "", "socks4://s:1081"},
        {"socks without a port", "socks=s", "", "socks4://s:1080"},
        {"the scheme's own entry before socks", "socks=s:1;https=b:2", "", "http://b:2"},
        {"the scheme's own entry before one for every scheme", "a:1;https=b:2", "", "http://b:2"},
        {"entry written with http://", "https=http://b:2", "", "http://b:2"},
        {"proxy reached over TLS", "https://secure.corp:8443", "", "https://secure.corp:8443"},
        {"SOCKS 5 written out", "socks5://s:9050", "", "socks5://s:9050"},
        {"trailing slash", "http://proxy.corp:8080/", "", "http://proxy.corp:8080"},
        {"IPv6 address", "[2001:db8::1]:3128", "", "http://[2001:db8::1]:3128"},
        {"first of several", "a:1;b:2", "", "http://a:1"},
        {"unusable entries are passed over", "a:0;b:99999;c:x;d:3128", "", "http://d:3128"},
        {"unknown scheme passed over", "gopher://g:70;p:1", "", "http://p:1"},
        {"empty entry for the scheme", "https=;p:1", "", "http://p:1"},
        {"credentials are no proxy address", "user:secret@p:1", "", ""},
        {"a path is no proxy address", "p:1/x", "", ""},
        {"empty host", ":8080", "", ""},
    };
    // Streaming the case name identifies which row of the table failed.
    for (const auto& c : cases) {
        EXPECT_EQ(route_from_lists(c.proxy_list, c.bypass_list, c.query), ProxyRoute{c.expected}) << c.name;
    }
}

// Bypass entries match the host case-insensitively, with * standing for any run of characters
// anywhere in the entry. A written scheme or port must equal the query's (https, 443) unless the
// port is *. <local> covers only names without dots, so neither dotted names nor IPv6 addresses. A
// parent domain alone does not cover its subdomains. Entries separated by ;, commas or blanks all
// count.
TEST(ProxyLists, BypassListNamesTheHost) {
    const std::vector<ListCase> cases = {
        {"no bypass list", "p:1", "", "http://p:1"},
        {"<local> and a name with dots", "p:1", "<local>", "http://p:1"},
        {"<local> and a name without dots", "p:1", "<local>", "", with_host("releases")},
        {"<LOCAL> in capitals", "p:1", "<LOCAL>", "", with_host("releases")},
        {"<local> and an IPv6 address", "p:1", "<local>", "http://p:1", with_host("::1")},
        {"exact name", "p:1", "releases.lumivane.example", ""},
        {"name in other case", "p:1", "RELEASES.Lumivane.Example", ""},
        {"wildcard for subdomains", "p:1", "*.lumivane.example", ""},
        {"parent domain alone is not the host", "p:1", "lumivane.example", "http://p:1"},
        {"wildcard at the end", "p:1", "releases.*", ""},
        {"wildcard in the middle", "p:1", "rel*.example", ""},
        {"everything", "p:1", "*", ""},
        {"another host", "p:1", "*.corp.example;10.*", "http://p:1"},
        {"mixed separators", "p:1", "10.*, <local>;\t*.lumivane.example", ""},
        {"same scheme", "p:1", "https://releases.lumivane.example", ""},
        {"other scheme", "p:1", "http://releases.lumivane.example", "http://p:1"},
        {"same port", "p:1", "releases.lumivane.example:443", ""},
        {"other port", "p:1", "releases.lumivane.example:8443", "http://p:1"},
        {"any port", "p:1", "releases.lumivane.example:*", ""},
        {"IPv6 entry", "p:1", "[::1]", "", with_host("::1")},
        {"entries of another browser are ignored", "p:1", "<-loopback>", "http://p:1", with_host("localhost")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(route_from_lists(c.proxy_list, c.bypass_list, c.query), ProxyRoute{c.expected}) << c.name;
        // bypassed must agree with route_from_lists: every row has the usable proxy p:1, so a
        // direct result here means the bypass list covered the host.
        EXPECT_EQ(bypassed(c.bypass_list, c.query), c.expected.empty()) << c.name;
    }
}

// Automatic detection as a script answers; records how it was asked.
struct AutomaticStub {
    // Canned answer returned on every lookup call.
    AutomaticAnswer answer;
    // Each call appends one pair, so its size is the number of times the automatic lookup was
    // made.
    std::vector<std::pair<bool, std::string>> asked;  // (detect, script URL)
    // The returned closure captures this, so the stub must outlive every call of it.
    AutomaticLookup lookup() {
        return [this](const ProxyQuery& query, bool detect, const std::string& script) {
            // Every automatic lookup must be for the same URL the route was asked for.
            EXPECT_EQ(query.url, SITE.url);
            asked.emplace_back(detect, script);
            return answer;
        };
    }
};

// Builds an automatic answer. For Kind::Failed, the detail reappears unchanged after the newline
// at the end of the logged warning.
AutomaticAnswer answer_of(AutomaticAnswer::Kind kind, std::string proxy_list = "", std::string bypass_list = "",
                          std::string detail = "") {
    return {kind, std::move(proxy_list), std::move(bypass_list), std::move(detail)};
}

// Fills the four user fields and leaves readable at its default, which the cases treat as
// readable.
UserProxySettings settings_of(bool detect, std::string script, std::string proxy_list, std::string bypass_list = "") {
    UserProxySettings settings;
    settings.auto_detect = detect;
    settings.script_url = std::move(script);
    settings.proxy_list = std::move(proxy_list);
    settings.bypass_list = std::move(bypass_list);
    return settings;
}

// Settings whose read failed: route_for_user must go direct, skip the automatic lookup and log the
// failure text.
UserProxySettings unreadable(std::string failure) {
    UserProxySettings settings;
    settings.readable = false;
    settings.failure = std::move(failure);
    return settings;
}

// A script address; a non-empty script_url makes route_for_user ask the automatic lookup even with
// detection off.
const std::string SCRIPT = "http://wpad.corp/proxy.pac";
// Failure detail that must pass into the log unchanged.
const std::string SCRIPT_FAILED = "WinHttpGetProxyForUrl, код 12167";

// automatic_asked says whether the lookup must be called exactly once; log lists the expected
// warnings in order.
struct UserCase {
    const char* name;
    UserProxySettings settings;
    AutomaticAnswer automatic;
    std::string expected;                       // the proxy URL, "" for direct
    bool automatic_asked;
    std::vector<std::string> log;
};

// Unreadable settings go direct with one warning. If detection is on or a script is set, the
// automatic answer is asked first. A proxy list it returns is used with its own bypass list, and
// Direct settles the route even when a manual proxy exists. Only NothingFound or Failed fall back
// to the manual list. Failed also logs one warning, whose text differs by whether a manual proxy
// exists. With neither detection nor a script, the manual list is used and the lookup is never
// made.
TEST(ProxySettings, AutomaticFirstThenManualThenDirect) {
    using Kind = AutomaticAnswer::Kind;
    const std::vector<UserCase> cases = {
        {"nothing configured", settings_of(false, "", ""), {}, "", false, {}},
        {"manual proxy", settings_of(false, "", "http=a:1;https=b:2"), {}, "http://b:2", false, {}},
        {"manual proxy, host bypassed", settings_of(false, "", "b:2", "*.lumivane.example"), {}, "", false, {}},
        {"detected proxy", settings_of(true, "", ""), answer_of(Kind::Proxies, "https=pac:1"), "http://pac:1", true,
         {}},
        {"detected proxy before the manual one", settings_of(true, "", "m:1"), answer_of(Kind::Proxies, "pac:1"),
         "http://pac:1", true, {}},
        {"detected proxy with the host bypassed", settings_of(true, "", ""),
         answer_of(Kind::Proxies, "pac:1", "releases.*"), "", true, {}},
        {"script says direct, manual proxy unused", settings_of(false, SCRIPT, "m:1"), answer_of(Kind::Direct), "",
         true, {}},
        {"nothing to detect, manual proxy", settings_of(true, "", "m:1"), answer_of(Kind::NothingFound),
         "http://m:1", true, {}},
        {"nothing to detect, no manual proxy", settings_of(true, "", ""), answer_of(Kind::NothingFound), "", true,
         {}},
        {"script failed, manual proxy", settings_of(true, SCRIPT, "m:1"),
         answer_of(Kind::Failed, "", "", SCRIPT_FAILED), "http://m:1", true,
         {"Автоматическая настройка прокси Windows не сработала, действует прокси, заданный вручную. Если сайт "
          "обновлений недоступен, проверьте сценарий настройки прокси в параметрах Windows."
          "\nПодробности: "
          "WinHttpGetProxyForUrl, код 12167"}},
        {"script failed, no manual proxy", settings_of(false, SCRIPT, ""),
         answer_of(Kind::Failed, "", "", SCRIPT_FAILED), "", true,
         {"Автоматическая настройка прокси Windows не сработала, сайт обновлений запрашивается без прокси. Если "
          "интернет доступен только через прокси, проверьте параметры прокси Windows."
          "\nПодробности: "
          "WinHttpGetProxyForUrl, код 12167"}},
        {"settings that cannot be read", unreadable("WinHttpGetIEProxyConfigForCurrentUser, код 5"), {}, "", false,
         {"Настройки прокси Windows не прочитаны, сайт обновлений запрашивается без прокси. Если интернет доступен "
          "только через прокси, проверьте параметры прокси Windows."
          "\nПодробности: "
          "WinHttpGetIEProxyConfigForCurrentUser, код 5"}},
    };
    for (const auto& c : cases) {
        // A fresh stub per case, so asked holds only this case's calls.
        AutomaticStub automatic{c.automatic, {}};
        std::vector<std::string> log;
        const ProxyRoute route =
            route_for_user(c.settings, SITE, automatic.lookup(), [&](const std::string& line) { log.push_back(line); });
        EXPECT_EQ(route, ProxyRoute{c.expected}) << c.name;
        EXPECT_EQ(log, c.log) << c.name;
        if (c.automatic_asked) {
            // Exactly one call, carrying the settings' own detect flag and script URL.
            const std::vector<std::pair<bool, std::string>> once{{c.settings.auto_detect, c.settings.script_url}};
            EXPECT_EQ(automatic.asked, once) << c.name;
        } else {
            EXPECT_TRUE(automatic.asked.empty()) << c.name;
        }
    }
}

// system is what the system lookup returns, with nullopt meaning no system setting. expected
// nullopt means transport_route gives no route of its own, both when the system has none and when
// a variable takes over.
struct EnvironmentCase {
    const char* name;
    std::map<std::string, std::string> environment;
    std::optional<ProxyRoute> system;  // what the system's setting gives
    std::optional<ProxyRoute> expected;
    bool system_asked;
};

// A set https_proxy, HTTPS_PROXY, all_proxy or ALL_PROXY, even an empty one, yields no route, and
// the system lookup is never made. http_proxy does not count for this https query, and NO_PROXY
// alone does not stop the system lookup. Without such a variable, the system's answer is passed on
// unchanged, direct or absent included.
TEST(ProxySettings, StandardVariablesWinOverTheSystem) {
    const ProxyRoute SYSTEM{"http://system.corp:8080"};
    const std::vector<EnvironmentCase> cases = {
        {"no variable", {}, SYSTEM, SYSTEM, true},
        {"no variable, the system says direct", {}, ProxyRoute::direct(), ProxyRoute::direct(), true},
        {"no variable, no system setting", {}, std::nullopt, std::nullopt, true},
        {"https_proxy", {{"https_proxy", "http://env:1"}}, SYSTEM, std::nullopt, false},
        {"HTTPS_PROXY", {{"HTTPS_PROXY", "http://env:1"}}, SYSTEM, std::nullopt, false},
        {"all_proxy", {{"all_proxy", "http://env:1"}}, SYSTEM, std::nullopt, false},
        {"ALL_PROXY", {{"ALL_PROXY", "http://env:1"}}, SYSTEM, std::nullopt, false},
        {"set but empty: libcurl goes direct", {{"https_proxy", ""}}, SYSTEM, std::nullopt, false},
        {"http_proxy serves http only", {{"http_proxy", "http://env:1"}}, SYSTEM, SYSTEM, true},
        {"NO_PROXY alone still lets the system choose", {{"NO_PROXY", "*"}}, SYSTEM, SYSTEM, true},
    };
    for (const auto& c : cases) {
        bool asked = false;
        const auto route = transport_route(
            SITE,
            [&](const std::string& name) -> std::optional<std::string> {
                const auto found = c.environment.find(name);
                if (found == c.environment.end()) return std::nullopt;
                return found->second;
            },
            [&](const ProxyQuery& query) {
                EXPECT_EQ(query.host, SITE.host);
                asked = true;
                return c.system;
            });
        EXPECT_EQ(route, c.expected) << c.name;
        EXPECT_EQ(asked, c.system_asked) << c.name;
    }
}

}  // namespace
}  // namespace lumivane::testing
