#pragma once
// The bootloader client's efficiency through a local port (the virtual module on a
// pseudo-terminal, reached through the termios layer) beside an RFC 2217 port on loopback.
#include <cstdint>
#include <vector>

namespace lumivane::bench {

// For each rate, a flash read and a compressed write through both ports, with wire pacing
// (achieved wire bytes per second over baud/10) and without it (what each transport carries
// at most). Prints a table; false when a run failed.
bool compare_local_and_network_ports(const std::vector<std::uint32_t>& rates);

}  // namespace lumivane::bench
