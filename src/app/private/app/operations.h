#pragma once
// Everything the window asks of the layers below it, as one replaceable set of functions. The
// program wires the real download, module operations and serial-port access in
// (default_operations); tests and demos substitute their own. Each operation that talks to a
// module reports the bootloader client's messages and progress through the `emit` it is given.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/operation_events.h"
#include "core/module_records.h"
#include "core/release.h"
#include "serial/port_list.h"
#include "updates/fetch.h"

namespace lumivane {

using LibraryVersions = std::vector<std::pair<std::string, std::string>>;

struct Operations {
    // Downloads and verifies the latest release into `cache`; refuses a site version below
    // `minimum_version`. Fails with UpdateError (or InstallError).
    std::function<DownloadedRelease(const std::filesystem::path& cache, const Emit& emit,
                                    const std::optional<std::string>& minimum_version)>
        fetch_latest;

    // Installs `release` on the module at `port` in one connection and returns the result.
    std::function<InstallResult(const Release& release, const std::string& port, std::uint32_t baud,
                                bool replace, const std::filesystem::path& backup_dir,
                                const Emit& emit)>
        install;

    // The module check: identifies and inspects the module at `port`, emits "device", resets it.
    std::function<void(const Emit& emit, const std::string& port)> check_module;

    // Sends the console's password-reset command to `port` and waits for the firmware of
    // `version` to restart.
    std::function<void(const Emit& emit, const std::string& port, const std::string& version)>
        reset_passwords;

    // The ports present, in the serial-port access's own order (local, then network ports).
    // Never opens a port.
    std::function<std::vector<serial::PortInfo>()> list_ports;

    // One line for the log when a USB-UART bridge is plugged in without a working driver (which
    // bridge, and what to do), or nothing, also when the system cannot tell. Never opens a
    // port and never throws.
    std::function<std::optional<std::string>()> driver_advice;

    // Version texts of the bootloader client and the serial-port access, as (report key, text).
    std::function<LibraryVersions()> library_versions;

    // From the call on, for the rest of the process, every serial-port open (every HTTPS
    // connection attempt) fails with `message`. There is no way back.
    std::function<void(const std::string& message)> forbid_serial_open;
    std::function<void(const std::string& message)> forbid_network_connect;
};

// The real operations of this build.
Operations default_operations();

}  // namespace lumivane
