#pragma once
// Brings the worker's events to the UI thread: every TICK_MS it applies at most
// EVENTS_PER_TICK of them, in order, so that a flood of log lines never freezes the window.
#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/shared_task_state.h"
#include "app/window_events.h"

namespace lumivane {

class EventPump : public QObject {
public:
    // Events applied per tick, and the pause after a tick before the next one.
    static constexpr int EVENTS_PER_TICK = 400;
    static constexpr int TICK_MS = 75;

    using Apply = std::function<void(const WindowEvent&)>;
    EventPump(QObject* parent, std::shared_ptr<SharedTaskState> shared, Apply apply);

    // Schedules the first tick; the pump runs as long as its parent lives.
    void start();
    // Ticks run so far.
    std::uint64_t ticks() const { return ticks_; }
    // How long the longest tick so far took (applying its events, dialogs included).
    std::chrono::nanoseconds longest_tick() const { return longest_tick_; }

private:
    void schedule_tick();
    void drain();

    std::shared_ptr<SharedTaskState> shared_;
    Apply apply_;
    std::uint64_t ticks_ = 0;
    std::chrono::nanoseconds longest_tick_{0};
};

}  // namespace lumivane
