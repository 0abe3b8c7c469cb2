#pragma once
// The system's own proxy setting for one request.
#include <chrono>
#include <optional>

#include "updates/system_proxy/proxy_route.h"

namespace lumivane {

// Windows: the current user's Internet Options through WinHTTP (the manual proxy with its
// bypass list, automatic detection, the configuration script), each network wait of the
// detection bounded by `wait_limit`; settings that cannot be read give "direct" and one
// line to `log`. Elsewhere nothing: the proxy lives in the environment, which libcurl reads.
std::optional<ProxyRoute> system_proxy_route(const ProxyQuery& query, std::chrono::milliseconds wait_limit,
                                             const ProxyLog& log);

}  // namespace lumivane
