#pragma once
// Reset sequences for boards whose adapter drives EN from RTS and GPIO0 from DTR through
// the usual two-transistor circuit (asserting a line pulls its pin low; both asserted does
// nothing).
#include <chrono>

#include "serial/serial_port.h"

namespace lumivane::esp {

// EN low, then EN high with GPIO0 held low for strap_hold, so the ROM starts its loader.
void reset_into_bootloader(serial::SerialPort& port, std::chrono::milliseconds strap_hold);
// EN pulsed low with GPIO0 high: the chip restarts and runs what is in its flash.
void hard_reset(serial::SerialPort& port);

}  // namespace lumivane::esp
