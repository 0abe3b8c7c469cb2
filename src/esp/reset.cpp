#include "esp/reset.h"

#include <thread>

#include "esp/timeouts.h"

namespace lumivane::esp {

// Windows' usbser.sys sends the line state only when DTR is written, so every RTS change is
// followed by writing DTR again with its current value.
void reset_into_bootloader(serial::SerialPort& port, std::chrono::milliseconds strap_hold) {
    port.set_dtr(false);
    port.set_rts(true);
    port.set_dtr(false);
    std::this_thread::sleep_for(timeouts::RESET_HOLD);
    port.set_dtr(true);
    port.set_rts(false);
    port.set_dtr(true);
    std::this_thread::sleep_for(strap_hold);
    port.set_dtr(false);
}

void hard_reset(serial::SerialPort& port) {
    port.set_dtr(false);
    port.set_rts(true);
    port.set_dtr(false);
    std::this_thread::sleep_for(timeouts::RESET_HOLD);
    port.set_rts(false);
    port.set_dtr(false);
}

}  // namespace lumivane::esp
