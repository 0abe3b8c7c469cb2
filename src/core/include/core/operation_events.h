#pragma once
// The one channel from a long operation to whoever shows it: each event a type of its own with
// its fields, and `kind()` its name where a log line or a test wants it as text.
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/module_records.h"

namespace lumivane {
namespace events {

// A line (or a piece of one) for the log.
struct Log {
    static constexpr std::string_view kind() { return "log"; }
    std::string text;
};

// What the operation does now; the window shows it on its state line.
struct Stage {
    static constexpr std::string_view kind() { return "stage"; }
    std::string text;
};

// What the next percentages count ("Образ 2 из 4"); empty: the whole stage again.
struct ProgressLabel {
    static constexpr std::string_view kind() { return "progress_label"; }
    std::string label;
};

// Percent 0..100 of the stage (or of the part the label names).
struct Progress {
    static constexpr std::string_view kind() { return "progress"; }
    double percent = 0;
};

// What the user must do by hand while the operation waits; empty: the wait is over.
struct Prompt {
    static constexpr std::string_view kind() { return "prompt"; }
    std::string text;
};

// The module that answered.
struct Device {
    static constexpr std::string_view kind() { return "device"; }
    lumivane::Device device;
};

// The access data the firmware printed at its start (a copy).
struct Credentials {
    static constexpr std::string_view kind() { return "credentials"; }
    lumivane::Credentials credentials;
};

}  // namespace events

using OperationEvent = std::variant<events::Log, events::Stage, events::ProgressLabel, events::Progress,
                                    events::Prompt, events::Device, events::Credentials>;

// The name of an event's kind ("log", "stage", …), for any variant of event types.
template <class... Kinds>
std::string_view kind(const std::variant<Kinds...>& event) {
    return std::visit([](const auto& alternative) { return alternative.kind(); }, event);
}

// An Emit must never block and never drop an event; it may be called from any thread.
using Emit = std::function<void(OperationEvent event)>;

}  // namespace lumivane
