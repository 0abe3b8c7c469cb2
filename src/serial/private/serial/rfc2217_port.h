#pragma once
#include <cstdint>
#include <string>

#include "serial/serial_port.h"

namespace lumivane::serial {

// A serial port of an RFC 2217 access server, named "rfc2217://host:port".
std::unique_ptr<SerialPort> create_rfc2217_port();

struct NetworkAddress {
    std::string host;
    std::uint16_t port = 0;
};
// Splits "rfc2217://host:port" (host may be "[v6]"); throws SerialError(Open) when malformed.
NetworkAddress parse_network_port_name(const std::string& device);

}  // namespace lumivane::serial
