#pragma once
// The window's side of the bootloader client's process-wide logger: messages become "log"
// events, stage marks are dropped, progress reports become "progress" percentages.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/events.h"

namespace lumivane {

class UILogger {
public:
    explicit UILogger(Emit emit);

    // The values joined by `separator`, followed by `terminator`, as one "log" event.
    void print(const std::vector<std::string>& values, std::string_view separator = " ",
               std::string_view terminator = "\n");
    // Stage marks mean nothing to the window: the tasks emit their own "stage" events.
    void stage(bool finish = false);
    // Percent done as 100 * current / max(1, total); a zero total is read as one.
    void progress(std::uint64_t current, std::uint64_t total);

private:
    Emit emit_;
};

// Hands a fresh UILogger on `emit` to the bootloader client's logger (through `install`, the
// client's hook) and asks it for the verbose level; done again at the start of every task.
using LoggerInstaller = std::function<void(std::shared_ptr<UILogger>)>;
void configure_logger(const Emit& emit, const LoggerInstaller& install);

}  // namespace lumivane
