#include "app/window_events.h"

#include <utility>

namespace lumivane {

Emit operation_emit(WindowEmit emit) {
    return [emit = std::move(emit)](OperationEvent event) {
        std::visit([&emit](auto&& reported) { emit(std::move(reported)); }, std::move(event));
    };
}

}  // namespace lumivane
