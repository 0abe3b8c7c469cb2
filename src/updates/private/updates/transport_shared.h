#pragma once
// What the platform transports (transport_curl.cpp, transport_win.cpp) share besides the
// rules of an answer (response_reader.h): the process-wide connection switch, where proxy
// lines go, the one request a proxy is chosen for, a client that cannot be set up, and in
// dev builds the local port of the release host.
#include <cstdint>
#include <exception>
#include <string>

#include "updates/site_build.h"
#include "updates/system_proxy/proxy_route.h"

namespace lumivane::transport_shared {

// Fails with ConnectionsForbidden once forbid_connections has been called.
void check_connections_allowed();

// A line about the proxy goes where the program's text goes: the log panel while a task runs.
void log_line(const std::string& line);

// Every request goes to the one release host, so the proxy is chosen once, for its API base.
ProxyQuery release_host_query();

// The client could not even be set up: the user reads the network failure, the log its cause.
[[noreturn]] void client_not_started(const std::exception& cause);

#ifdef LUMIVANE_DEV_SITE
// Dev builds: the loopback port the release host connects to, `seam` unless it is 0 (a
// test's own site), else the environment's or the build's (dev_site.h). A value in the
// environment that is not a port is a client that cannot be set up.
std::uint16_t dev_site_port(std::uint16_t seam);
#endif

}  // namespace lumivane::transport_shared
