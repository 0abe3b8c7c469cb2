#include "app/event_pump.h"

#include <QTimer>

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

namespace lumivane {

EventPump::EventPump(QObject* parent, std::shared_ptr<SharedTaskState> shared, Apply apply)
    : QObject(parent), shared_(std::move(shared)), apply_(std::move(apply)) {}

void EventPump::start() { schedule_tick(); }

void EventPump::schedule_tick() { QTimer::singleShot(TICK_MS, this, [this] { drain(); }); }

void EventPump::drain() {
    const auto started = std::chrono::steady_clock::now();
    ++ticks_;
    for (int applied = 0; applied < EVENTS_PER_TICK; ++applied) {
        std::optional<WindowEvent> event = shared_->events.try_pop();
        if (!event) break;
        try {
            apply_(*event);
        } catch (const std::exception&) {
            // A handler that fails on one event (a file it could not write, a text it could not
            // convert) must not end the program from inside the toolkit's loop, nor stop the pump.
        }
    }
    longest_tick_ = std::max<std::chrono::nanoseconds>(longest_tick_, std::chrono::steady_clock::now() - started);
    // Scheduled at the end, so a dialog opened by an event holds the pump until dismissed.
    schedule_tick();
}

}  // namespace lumivane
