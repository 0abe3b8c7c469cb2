#pragma once
#include "serial/serial_port.h"

namespace lumivane::serial {

// A port of this machine, reached through libserialport.
std::unique_ptr<SerialPort> create_local_port();

}  // namespace lumivane::serial
