#include "app/install_decision.h"

namespace lumivane {

void OneShotEvent::set() {
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    changed_.notify_all();
}

void OneShotEvent::wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return set_; });
}

bool OneShotEvent::is_set() const {
    std::lock_guard lock(mutex_);
    return set_;
}

}  // namespace lumivane
