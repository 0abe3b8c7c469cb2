#pragma once
// Runs the window's tasks one at a time, each on a worker of its own: the task's activity is
// entered before it starts, and its events (ending with events::Idle) go to the window's queue.
#include <memory>

#include "app/shared_task_state.h"
#include "app/window_events.h"
#include "app/window_state.h"
#include "app/worker.h"

namespace lumivane {

class TaskRunner {
public:
    TaskRunner(WindowState& state, std::shared_ptr<SharedTaskState> shared)
        : state_(state), shared_(std::move(shared)) {}

    // False, with nothing started, while another operation runs.
    bool run(Activity activity, Task task, FailureKind failure_kind);
    // The channel into the window's queue. It holds the shared state, not the window: a worker
    // may outlive the window.
    WindowEmit emitter() const;

private:
    WindowState& state_;
    std::shared_ptr<SharedTaskState> shared_;
};

}  // namespace lumivane
