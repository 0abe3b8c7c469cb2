#include "app/event_queue.h"

#include <utility>

namespace lumivane {

void EventQueue::push(WindowEvent event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
}

std::optional<WindowEvent> EventQueue::try_pop() {
    std::lock_guard lock(mutex_);
    if (events_.empty()) return std::nullopt;
    WindowEvent front = std::move(events_.front());
    events_.pop_front();
    return front;
}

std::size_t EventQueue::size() const {
    std::lock_guard lock(mutex_);
    return events_.size();
}

}  // namespace lumivane
