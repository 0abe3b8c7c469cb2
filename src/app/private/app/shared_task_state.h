#pragma once
// The little window state that a worker may touch besides `emit`: the event queue and
// `minimum_version` (read when a fetch starts). It is shared by pointer, so a worker that
// outlives the window (a fetch abandoned at close) never touches freed memory.
#include <mutex>
#include <optional>
#include <string>

#include "app/event_queue.h"

namespace lumivane {

class SharedTaskState {
public:
    EventQueue events;

    std::optional<std::string> minimum_version() const {
        std::lock_guard lock(mutex_);
        return minimum_version_;
    }
    void set_minimum_version(std::string value) {
        std::lock_guard lock(mutex_);
        minimum_version_ = std::move(value);
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> minimum_version_;
};

}  // namespace lumivane
