#pragma once
// Dev builds only: where the release host connects. The loopback address is fixed when the
// build is configured; the port is taken at run time from LUMIVANE_DEV_SITE_PORT, else the
// build's default, so that a local release site, each test's own sites and the demo serve
// on ports of their own side by side. Release builds have none of this.
#include <cstdint>

#include "updates/site_build.h"

#ifdef LUMIVANE_DEV_SITE
namespace lumivane::dev_site {

inline constexpr const char* PORT_VARIABLE = "LUMIVANE_DEV_SITE_PORT";
inline constexpr std::uint16_t DEFAULT_PORT = LUMIVANE_DEV_SITE_DEFAULT_PORT;

// The port in PORT_VARIABLE (a whole number from 1 to 65535), or DEFAULT_PORT when the
// variable is unset or empty. Fails with std::runtime_error, naming the variable and its
// value, for anything else.
std::uint16_t port();

}  // namespace lumivane::dev_site
#endif
