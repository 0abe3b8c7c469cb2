#pragma once
// What the platform transports (transport_curl.cpp, transport_win.cpp) share besides the
// rules of an answer (response_reader.h): the process-wide connection switch, where proxy
// lines go and the one request a proxy is chosen for.
#include <string>

#include "updates/system_proxy/proxy_route.h"

namespace lumivane::transport_shared {

// Fails with ConnectionsForbidden once forbid_connections has been called.
void check_connections_allowed();

// A line about the proxy goes where the program's text goes: the log panel while a task runs.
void log_line(const std::string& line);

// Every request goes to the one release host, so the proxy is chosen once, for its API base.
ProxyQuery release_host_query();

}  // namespace lumivane::transport_shared
