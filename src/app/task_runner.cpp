#include "app/task_runner.h"

#include <utility>

namespace lumivane {

bool TaskRunner::run(Activity activity, Task task, FailureKind failure_kind) {
    if (!state_.start(activity)) return false;
    start_worker(std::move(task), failure_kind, emitter());
    return true;
}

WindowEmit TaskRunner::emitter() const {
    return [shared = shared_](WindowEvent event) { shared->events.push(std::move(event)); };
}

}  // namespace lumivane
