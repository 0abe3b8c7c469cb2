#pragma once
// What the user does by hand on a port that cannot drive the board's reset circuit (a
// pseudo-terminal, a Bluetooth serial port, an adapter without DTR and RTS): the log lines
// that say so, in Russian, with the port's own description of the refusal as the detail,
// and the short instructions shown while the program waits for the user's hands.
#include <chrono>
#include <string>

namespace lumivane::esp {

// Entering the download mode: hold BOOT, press EN (RST) briefly, then release BOOT.
std::string manual_bootloader_advice(const std::string& device, const std::string& detail);
// The same while connecting attempt `attempt` of `attempts` waits `wait` for it.
std::string manual_bootloader_prompt(int attempt, int attempts, std::chrono::milliseconds wait);

// Leaving the download mode: press EN (RST). After a write that starts the firmware just
// written; before any write, the firmware the module had.
std::string manual_restart_advice(const std::string& device, const std::string& detail, bool flash_written);
// Shown while the start of the firmware just written is awaited.
std::string manual_restart_prompt();

}  // namespace lumivane::esp
