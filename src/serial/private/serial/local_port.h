#pragma once
#include <string>

#include "serial/serial_port.h"

namespace lumivane::serial {

// A port of this machine, through the system's own interface: termios on POSIX systems
// (local_port_posix.cpp), the COM calls on Windows (local_port_win.cpp).
std::unique_ptr<SerialPort> create_local_port();

// The system interface behind local ports: "termios" or "Win32 COM".
std::string local_port_library();

}  // namespace lumivane::serial
