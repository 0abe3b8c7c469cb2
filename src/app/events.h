#pragma once
// Events that tasks report through `emit`, and the confirmation record of an installation.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "app/pending_ops.h"

namespace lumivane {

// A one-shot signal: set once by one thread, waited on (without time-out) by another.
class OneShotEvent {
public:
    void set();
    void wait();
    bool is_set() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};

// Made by the install task, answered by the UI thread. `accepted` is written before `event`
// is set and read only after the wait returns, so the signal orders the two threads.
struct Decision {
    Decision(std::string port_name, std::string release_version)
        : port(std::move(port_name)), version(std::move(release_version)) {}

    OneShotEvent event;
    bool accepted = false;
    const std::string port;
    const std::string version;
};

using EventValue = std::variant<std::monostate, std::string, double, DeviceInfo, Credentials,
                                DownloadedRelease, std::shared_ptr<Decision>, InstallResult>;

struct Event {
    std::string kind;
    EventValue value;
};

// The only way a task reports. Callable from any thread; never blocks for long, never drops.
using Emit = std::function<void(const std::string& kind, EventValue value)>;

}  // namespace lumivane
