// Outside Windows the proxy is configured through the environment, which libcurl reads.
#include "updates/system_proxy/system_proxy.h"

namespace lumivane {

std::optional<ProxyRoute> system_proxy_route(const ProxyQuery&, std::chrono::milliseconds, const ProxyLog&) {
    return std::nullopt;
}

}  // namespace lumivane
