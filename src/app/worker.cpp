#include "app/worker.h"

#include <atomic>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "app/failure_text.h"
#include "app/queue_stream.h"

namespace lumivane {
namespace {

std::atomic<int> workers{0};

WindowEvent failure_event(FailureKind kind, std::string text) {
    if (kind == FailureKind::UpdateError) return events::UpdateError{std::move(text)};
    return events::Error{std::move(text)};
}

}  // namespace

void run_task(const Task& task, FailureKind failure_kind, const WindowEmit& emit) {
    std::optional<std::string> failure;
    QueueStream stream(operation_emit(emit));
    try {
        // The redirection lives inside the try block, so it is undone before the failure is
        // reported and before "idle": by the time the window sees "idle", the console is back.
        StandardStreamRedirect redirect(stream);
        task();
    } catch (const std::exception& error) {
        failure = failure_text(error);
    } catch (...) {
        failure = std::string(UNEXPECTED_FAILURE);
    }
    if (failure) emit(failure_event(failure_kind, std::move(*failure)));
    emit(events::Idle{});
}

void start_worker(Task task, FailureKind failure_kind, WindowEmit emit) {
    ++workers;
    std::thread([task = std::move(task), failure_kind, emit = std::move(emit)] {
        run_task(task, failure_kind, emit);
        --workers;
    }).detach();
}

int running_workers() { return workers.load(); }

}  // namespace lumivane
