#pragma once
#include <cstdint>
#include <vector>

#include "updates/transport_cases.h"

namespace lumivane::testing {

CaseSitePorts case_site_ports();
// A proxy in front of the trusted site that answers every request with 407, asking for a
// Negotiate or NTLM logon.
std::uint16_t logon_proxy_port();

}  // namespace lumivane::testing
