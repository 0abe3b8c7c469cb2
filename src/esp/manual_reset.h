#pragma once
// What the user does by hand on a port that cannot drive the board's reset circuit (a
// pseudo-terminal, a Bluetooth serial port, an adapter without DTR and RTS): the log lines
// that say so, in Russian, with the port's own description of the refusal as the detail.
#include <string>

namespace lumivane::esp {

// Entering the ROM loader: hold BOOT, press EN briefly, release BOOT.
std::string manual_bootloader_advice(const std::string& device, const std::string& detail);
// Starting the firmware after writing: press EN.
std::string manual_restart_advice(const std::string& device, const std::string& detail);

}  // namespace lumivane::esp
