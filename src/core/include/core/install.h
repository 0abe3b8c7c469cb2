#pragma once
// Puts a validated release onto a module in one connection, never losing what was on it.
#include <filesystem>
#include <string>

#include "core/boot_observer.h"
#include "core/operation_events.h"
#include "core/module_records.h"
#include "core/release.h"
#include "esp/connection.h"

namespace lumivane {

struct InstallOptions {
    // The bootloader operations; by default the serial bootloader client reporting to emit.
    esp::Bootloader* commands = nullptr;
    // The boot observer's clock (tests replace it).
    MonotonicClock clock = std::chrono::steady_clock::now;
};

InstallResult install(const Release& release, const std::string& port, std::uint32_t baud, bool replace,
                      const std::filesystem::path& backup_dir, const Emit& emit, const InstallOptions& options = {});

// The sidecar record of a backup, as written next to it (line breaks as '\n').
std::string backup_record_text(const Device& device, const std::string& sha256, const std::string& target_version);

}  // namespace lumivane
