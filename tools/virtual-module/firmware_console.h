#pragma once
// What the firmware in flash prints on the console after a restart, and its answer to the
// recovery command. The text depends on the image actually in flash: no valid application
// at 0x10000, no application output.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "virtual-module/flash_memory.h"
#include "virtual-module/options.h"

namespace lumivane::virtual_module {

inline constexpr std::uint32_t APP_OFFSET = 0x10000;
inline constexpr const char* FACTORY_AP_PASSWORD = "qelvo847";
inline constexpr const char* FACTORY_WEB_PASSWORD = "tuvek";

struct TimedText {
    std::chrono::milliseconds at;  // after the restart
    std::string text;
    bool restart = false;  // the firmware restarts itself at this moment (text is the reason)
};

// The version in the application descriptor of the image at 0x10000, or nothing when that
// is no ESP32 application image with a descriptor.
std::optional<std::string> application_version(const FlashMemory& flash);

class FirmwareConsole {
public:
    FirmwareConsole(const Options& options);

    // Everything printed after a restart with the given reset reason ("power-on", "software").
    std::vector<TimedText> boot(const FlashMemory& flash, const std::string& reason);
    // A line typed on the console; what the firmware answers (maybe a restart).
    std::vector<TimedText> command(const FlashMemory& flash, const std::string& line);

private:
    std::string identity() const;
    std::string random_password();

    const Options& options_;
    bool application_running_ = false;
    // The passwords stay with the image they were made for, as they would in its storage.
    std::vector<std::uint8_t> image_key_;
    std::string ap_password_, web_password_;
    std::uint64_t random_state_;
};

}  // namespace lumivane::virtual_module
