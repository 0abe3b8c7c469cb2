#pragma once
// The one background worker of a task: redirects the standard streams into "log" events, runs
// the task, turns a failure into one event of the task's error kind, and always ends with
// "idle".
#include <functional>
#include <string>

#include "app/events.h"

namespace lumivane {

using Task = std::function<void()>;

// Starts the worker thread and returns at once. The thread is detached: it never keeps the
// process alive, and a fetch still running when the window closes is simply abandoned.
void start_worker(Task task, std::string error_kind, Emit emit);

// The body of the worker thread, run on the calling thread (the thread function calls it).
void run_task(const Task& task, const std::string& error_kind, const Emit& emit);

// Workers started and not yet finished, across the process.
int running_workers();

}  // namespace lumivane
