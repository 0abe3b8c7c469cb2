#pragma once
#include <filesystem>

namespace lumivane {

// "ESP32-Lumivane-Flasher" under LOCALAPPDATA, or under the home folder when that variable is
// not set. Read afresh on every call and never created here.
std::filesystem::path data_dir();

}  // namespace lumivane
