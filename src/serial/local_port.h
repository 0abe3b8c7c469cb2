#pragma once
#include <string>

#include "serial/serial_port.h"

namespace lumivane::serial {

// A port of this machine, through the system's own interface: termios on POSIX systems
// (local_port_posix.cpp). A build without local ports (local_port_absent.cpp) refuses to
// open one.
std::unique_ptr<SerialPort> create_local_port();

// The system interface behind local ports, such as "termios"; empty when the build has none.
std::string local_port_library();

}  // namespace lumivane::serial
