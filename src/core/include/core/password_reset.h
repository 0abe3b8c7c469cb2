#pragma once
// Sends the firmware's console recovery command and confirms the restart that follows.
#include <memory>
#include <string>

#include "core/boot_observer.h"
#include "core/operation_events.h"
#include "serial/serial_port.h"

namespace lumivane {

// The 17 bytes on the wire: a line feed, "reset-passwords", a line feed.
inline constexpr std::string_view RESET_PASSWORDS_COMMAND = "\nreset-passwords\n";

struct PasswordResetOptions {
    // Makes the unopened port; by default a real one for the device name.
    std::function<std::unique_ptr<serial::SerialPort>()> create_port = serial::create_port;
    // How long the console settles after opening before anything is sent.
    std::chrono::steady_clock::duration settle = std::chrono::seconds(2);
    MonotonicClock clock = std::chrono::steady_clock::now;
};

// The password-reset task: opens the port with DTR and RTS inactive (so opening neither
// resets the module nor selects its bootloader), sends the command once and watches the
// console for a healthy start of `version`. Fails with InstallError when it is not seen.
void reset_passwords_task(const std::string& port, const std::string& version, const Emit& emit,
                          const PasswordResetOptions& options = {});

}  // namespace lumivane
