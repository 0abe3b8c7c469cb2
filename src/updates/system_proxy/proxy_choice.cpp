// The order in which the user's proxy settings apply, and where the environment wins.
#include <array>

#include "base/details.h"
#include "updates/system_proxy/proxy_route.h"

namespace lumivane {
namespace {

constexpr std::string_view CHECK_SETTINGS =
    "Если интернет доступен только через прокси, проверьте параметры прокси Windows.";

std::string upper_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

}  // namespace

ProxyRoute route_for_user(const UserProxySettings& settings, const ProxyQuery& query,
                          const AutomaticLookup& automatic, const ProxyLog& log) {
    if (!settings.readable) {
        log(text::with_details("Настройки прокси Windows не прочитаны, сайт обновлений запрашивается без прокси. " +
                                   std::string(CHECK_SETTINGS),
                               settings.failure));
        return ProxyRoute::direct();
    }
    const bool manual = !settings.proxy_list.empty();
    if (settings.auto_detect || !settings.script_url.empty()) {
        const AutomaticAnswer answer = automatic(query, settings.auto_detect, settings.script_url);
        switch (answer.kind) {
            case AutomaticAnswer::Kind::Proxies:
                return route_from_lists(answer.proxy_list, answer.bypass_list, query);
            case AutomaticAnswer::Kind::Direct:
                return ProxyRoute::direct();
            case AutomaticAnswer::Kind::NothingFound:
                break;
            case AutomaticAnswer::Kind::Failed:
                log(text::with_details(
                    manual ? "Автоматическая настройка прокси Windows не сработала, действует прокси, заданный "
                             "вручную. Если сайт обновлений недоступен, проверьте сценарий настройки прокси в "
                             "параметрах Windows."
                           : "Автоматическая настройка прокси Windows не сработала, сайт обновлений запрашивается "
                             "без прокси. " + std::string(CHECK_SETTINGS),
                    answer.detail));
                break;
        }
    }
    if (!manual) return ProxyRoute::direct();
    return route_from_lists(settings.proxy_list, settings.bypass_list, query);
}

std::optional<ProxyRoute> transport_route(const ProxyQuery& query, const EnvironmentLookup& environment,
                                          const SystemProxyLookup& system) {
    const std::string own = query.scheme + "_proxy";
    for (const std::string& name : std::array<std::string, 4>{own, upper_ascii(own), "all_proxy", "ALL_PROXY"})
        if (environment(name)) return std::nullopt;
    return system(query);
}

}  // namespace lumivane
