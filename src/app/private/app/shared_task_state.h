#pragma once
// The little window state that a worker may touch besides `emit`: the event queue,
// `operation` (the install task writes "flash" after acceptance while the close rule reads it)
// and `minimum_version` (read when a fetch starts). It is shared by pointer, so a worker that
// outlives the window (a fetch abandoned at close) never touches freed memory.
#include <mutex>
#include <optional>
#include <string>

#include "app/event_queue.h"

namespace lumivane {

class SharedTaskState {
public:
    EventQueue events;

    std::optional<std::string> operation() const {
        std::lock_guard lock(mutex_);
        return operation_;
    }
    void set_operation(std::optional<std::string> value) {
        std::lock_guard lock(mutex_);
        operation_ = std::move(value);
    }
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
    std::optional<std::string> operation_;
    std::optional<std::string> minimum_version_;
};

}  // namespace lumivane
