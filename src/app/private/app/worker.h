#pragma once
// The one background worker of a task: redirects the standard streams into log events, runs
// the task, turns a failure into one event of the task's failure kind, and always ends with
// events::Idle.
#include <functional>
#include <string>

#include "app/window_events.h"

namespace lumivane {

using Task = std::function<void()>;

// What a task's failure becomes: a failed download (events::UpdateError, which says no module
// was touched) or any other failure (events::Error).
enum class FailureKind { Error, UpdateError };

// Starts the worker thread and returns at once. The thread is detached: it never keeps the
// process alive, and a fetch still running when the window closes is simply abandoned.
void start_worker(Task task, FailureKind failure_kind, WindowEmit emit);

// The body of the worker thread, run on the calling thread (the thread function calls it).
void run_task(const Task& task, FailureKind failure_kind, const WindowEmit& emit);

// Workers started and not yet finished, across the process.
int running_workers();

}  // namespace lumivane
