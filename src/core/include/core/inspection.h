#pragma once
#include "core/operation_events.h"
#include "core/module_records.h"
#include "esp/connection.h"

namespace lumivane {

// Decides whether the module behind an open loader connection (flash attached) may be
// written to, and describes it. Refuses with InstallError.
Device inspect_chip(esp::Connection& esp);

std::string format_mac(const esp::Mac& mac);

// The module check: connects, inspects, reports "device" and restarts the module. Nothing is
// written, the stub is not started and the link speed stays.
void check_module(const std::string& port, const Emit& emit, esp::Bootloader& bootloader);

inline constexpr int CONNECT_ATTEMPTS = 3;

}  // namespace lumivane
