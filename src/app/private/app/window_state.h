#pragma once
// What the window is doing, apart from its widgets: which operation runs (one at a time),
// whether a verified release is ready to install, and the rules that follow from both. The
// window draws it; it knows nothing of Qt. UI thread only.
#include <optional>

#include "core/release.h"

namespace lumivane {

enum class Activity {
    Idle,
    CheckingModule,     // the module check: identifies the module, writes nothing
    Downloading,        // the release check, and an installation until the user confirms it
    Installing,         // an installation the user has confirmed: the module is being written
    ResettingPassword,  // the password-reset command and the wait for the restart
};

class WindowState {
public:
    Activity activity() const { return activity_; }
    bool busy() const { return activity_ != Activity::Idle; }
    // A release downloaded and verified by the last release check or installation.
    bool release_ready() const { return release_ready_; }
    // The last release downloaded; kept when a later check fails.
    const std::optional<Release>& current_release() const { return current_release_; }

    bool install_allowed() const { return release_ready_ && !busy(); }
    // Abandoning a download loses nothing; closing while a module is written or talked to may
    // leave it without working firmware.
    bool close_allowed() const { return activity_ == Activity::Idle || activity_ == Activity::Downloading; }

    // Enters `activity`; refused (false, nothing changes) while another operation runs.
    bool start(Activity activity);
    // The user confirmed the installation whose release was being downloaded.
    void install_confirmed();
    void release_downloaded(Release release);
    // No release is ready to install: a new check has begun, or a download failed. The last
    // release downloaded stays current (the password reset names its version).
    void withdraw_release();
    // The running operation has ended, however it ended.
    void finished();

private:
    Activity activity_ = Activity::Idle;
    bool release_ready_ = false;
    std::optional<Release> current_release_;
};

}  // namespace lumivane
