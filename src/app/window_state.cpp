#include "app/window_state.h"

#include <utility>

namespace lumivane {

bool WindowState::start(Activity activity) {
    if (busy() || activity == Activity::Idle) return false;
    activity_ = activity;
    return true;
}

void WindowState::install_confirmed() {
    if (activity_ == Activity::Downloading) activity_ = Activity::Installing;
}

void WindowState::release_downloaded(Release release) {
    release_ready_ = true;
    current_release_ = std::move(release);
}

void WindowState::withdraw_release() { release_ready_ = false; }

void WindowState::finished() { activity_ = Activity::Idle; }

}  // namespace lumivane
