#pragma once
// The events the window applies: every kind an operation reports, and those that only the
// window's own tasks and their worker send (the release downloaded, the question before an
// installation, its result, a task's failure, the end of a task).
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "app/install_decision.h"
#include "core/module_records.h"
#include "core/operation_events.h"
#include "updates/fetch.h"

namespace lumivane {
namespace events {

// The latest release, downloaded and verified in its folder.
struct Downloaded {
    static constexpr std::string_view kind() { return "downloaded"; }
    DownloadedRelease downloaded;
};

// The question before an installation; the window answers through the decision.
struct ConfirmInstall {
    static constexpr std::string_view kind() { return "confirm_install"; }
    std::shared_ptr<Decision> decision;
};

// What an installation ended with.
struct Result {
    static constexpr std::string_view kind() { return "result"; }
    InstallResult result;
};

// A download that failed: no module was touched.
struct UpdateError {
    static constexpr std::string_view kind() { return "update_error"; }
    std::string text;
};

// Any other task that failed.
struct Error {
    static constexpr std::string_view kind() { return "error"; }
    std::string text;
};

// The task has ended; its events are all before this one.
struct Idle {
    static constexpr std::string_view kind() { return "idle"; }
};

}  // namespace events

template <class Variant, class... More>
struct VariantWith;
template <class... Kinds, class... More>
struct VariantWith<std::variant<Kinds...>, More...> {
    using type = std::variant<Kinds..., More...>;
};

using WindowEvent = VariantWith<OperationEvent, events::Downloaded, events::ConfirmInstall, events::Result,
                                events::UpdateError, events::Error, events::Idle>::type;

// Like Emit, for every kind the window applies.
using WindowEmit = std::function<void(WindowEvent event)>;

// The window's channel handed to an operation: each event it reports arrives unchanged.
Emit operation_emit(WindowEmit emit);

}  // namespace lumivane
