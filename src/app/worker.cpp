#include "app/worker.h"

#include <atomic>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "app/queue_stream.h"

namespace lumivane {
namespace {

std::atomic<int> workers{0};

}  // namespace

void run_task(const Task& task, const std::string& error_kind, const Emit& emit) {
    std::optional<std::string> failure;
    QueueStream stream(emit);
    try {
        // The redirection lives inside the try block, so it is undone before the failure is
        // reported and before "idle": by the time the window sees "idle", the console is back.
        StandardStreamRedirect redirect(stream);
        task();
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "Операция прервана непредвиденной внутренней ошибкой. Сохраните журнал и сообщите разработчикам.";
    }
    if (failure) emit(error_kind, std::move(*failure));
    emit("idle", std::any{});
}

void start_worker(Task task, std::string error_kind, Emit emit) {
    ++workers;
    std::thread([task = std::move(task), error_kind = std::move(error_kind), emit = std::move(emit)] {
        run_task(task, error_kind, emit);
        --workers;
    }).detach();
}

int running_workers() { return workers.load(); }

}  // namespace lumivane
