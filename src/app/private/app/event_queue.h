#pragma once
// The first-in-first-out queue between the worker and the window. Unbounded by design: the
// producers are the program's own tasks, and a dropped event would lose a log line or an
// answer the window is waiting for.
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "app/window_events.h"

namespace lumivane {

class EventQueue {
public:
    void push(WindowEvent event);
    std::optional<WindowEvent> try_pop();
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::deque<WindowEvent> events_;
};

}  // namespace lumivane
