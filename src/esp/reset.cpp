#include "esp/reset.h"

#include <thread>

#include "esp/timeouts.h"

namespace lumivane::esp {

// Each step sets both lines in one request: set one after the other, the state between them
// can pulse EN or let it rise with GPIO0 high, and the chip then starts its firmware instead.
void reset_into_bootloader(serial::SerialPort& port, std::chrono::milliseconds strap_hold) {
    port.set_lines(false, true);  // EN low, GPIO0 high: held in reset
    std::this_thread::sleep_for(timeouts::RESET_HOLD);
    port.set_lines(true, false);  // EN rises with GPIO0 low: the ROM samples it and waits for download
    std::this_thread::sleep_for(strap_hold);
    port.set_lines(false, false);
}

void hard_reset(serial::SerialPort& port) {
    port.set_lines(false, true);
    std::this_thread::sleep_for(timeouts::RESET_HOLD);
    port.set_lines(false, false);
}

}  // namespace lumivane::esp
