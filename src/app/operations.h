#pragma once
// Everything the window asks of the layers below it, as one replaceable set of functions. The
// program wires the real download, module operations and serial-port access in
// (default_operations); tests and demos substitute their own.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/events.h"
#include "app/pending_ops.h"
#include "app/ui_logger.h"
#include "core/module_records.h"
#include "core/release.h"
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
    std::function<InstallResult(const Release& release, const std::string& port, int baud,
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
    std::function<std::vector<PortInfo>()> list_ports;

    // Replaces the bootloader client's process-wide logger and sets it to verbose.
    LoggerInstaller install_logger;

    // Version texts of the bootloader client and the serial-port access, as (report key, text).
    std::function<LibraryVersions()> library_versions;

    // From the call on, for the rest of the process, every serial-port open and every HTTPS
    // connection attempt first calls `guard`, which fails.
    std::function<void(std::function<void()> guard)> guard_serial_open;
    std::function<void(std::function<void()> guard)> guard_network_connect;
};

// The real operations of this build.
Operations default_operations();

}  // namespace lumivane
