#pragma once
// The failures of a serial port in the user's words: what happened and what to do, in
// Russian, then the technical detail.
#include <string>

#include "serial/serial_error.h"

namespace lumivane::serial {

// The failure of the named port: its sentence with the detail (base/details.h).
SerialError port_failure(SerialError::Kind kind, const std::string& device, const std::string& detail);

// What a failed opening of a local device means, from the system's error code (errno on
// POSIX, GetLastError on Windows): open_failure_posix.cpp and open_failure_win.cpp.
SerialError::Kind open_failure_kind(int system_code);

// What to check when a local port is not there, in the system's terms: on Windows the cable
// and the adapter's driver, on Linux (whose kernel has the drivers) the cable and brltty.
std::string missing_port_advice();

}  // namespace lumivane::serial
