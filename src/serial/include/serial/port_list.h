#pragma once
// The serial ports present, without opening any of them.
#include <string>
#include <vector>

namespace lumivane::serial {

struct PortInfo {
    std::string device;
    std::string description;
    bool operator==(const PortInfo&) const = default;
};

// Local ports ordered by device name (numbers compared by value: COM2 before COM10), then
// the network ports named in LUMIVANE_RFC2217_PORTS, in the order given there. Every build
// reads that variable: it is how a user reaches a board on another machine (or on Windows
// from WSL) through an RFC 2217 server.
std::vector<PortInfo> list_ports();

// The order of device names used by list_ports().
bool port_name_less(const std::string& a, const std::string& b);

// The network ports of a LUMIVANE_RFC2217_PORTS value: comma-separated names, spaces around
// them ignored, names that are not rfc2217://host:port skipped, repeats listed once.
std::vector<PortInfo> network_ports_from(const std::string& value);

inline constexpr const char* NETWORK_PORTS_VARIABLE = "LUMIVANE_RFC2217_PORTS";
inline constexpr const char* NETWORK_PORT_DESCRIPTION = "Сетевой последовательный порт (RFC 2217)";

// The ports of this machine, in the platform's own order (port_list_linux.cpp).
std::vector<PortInfo> list_local_ports();

// Builds with LUMIVANE_DEV_PORTS only (port_list_dev.cpp): the pseudo-terminals named in
// LUMIVANE_PTY_PORTS, comma-separated, listed among the local ports; empty in every other build.
std::vector<PortInfo> dev_local_ports();
inline constexpr const char* DEV_PTY_PORTS_VARIABLE = "LUMIVANE_PTY_PORTS";
// Builds with LUMIVANE_DEV_PORTS only: true when LUMIVANE_DEV_PORTS_ONLY is "1", and then
// this machine's own ports are not listed at all, so that a demo offers its virtual modules
// alone and none of them (a console on /dev/ttyS0, say) can be chosen and opened. Always
// false in other builds.
bool dev_ports_only();
inline constexpr const char* DEV_PORTS_ONLY_VARIABLE = "LUMIVANE_DEV_PORTS_ONLY";
inline constexpr const char* DEV_PTY_PORT_DESCRIPTION = "Виртуальный модуль (псевдотерминал)";

}  // namespace lumivane::serial
