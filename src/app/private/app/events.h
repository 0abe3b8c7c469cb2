#pragma once
// The events that tasks report through `emit` (core/events.h), as the window queues them, and
// the confirmation record of an installation.
#include <any>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "core/events.h"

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

// Made by the install task, answered by the UI thread; travels as the value of
// "confirm_install" (a std::shared_ptr<Decision>). `accepted` is written before `event` is
// set and read only after the wait returns, so the signal orders the two threads.
struct Decision {
    Decision(std::string port_name, std::string release_version)
        : port(std::move(port_name)), version(std::move(release_version)) {}

    OneShotEvent event;
    bool accepted = false;
    const std::string port;
    const std::string version;
};

struct Event {
    std::string kind;
    std::any value;
};

}  // namespace lumivane
