// The window's state without its widgets: one operation at a time, the close rule, and when
// installation is allowed.
#include <gtest/gtest.h>

#include <ostream>

#include "app/window_state.h"

namespace lumivane {

void PrintTo(Activity activity, std::ostream* os) {
    switch (activity) {
        case Activity::Idle: *os << "Idle"; return;
        case Activity::CheckingModule: *os << "CheckingModule"; return;
        case Activity::Downloading: *os << "Downloading"; return;
        case Activity::Installing: *os << "Installing"; return;
        case Activity::ResettingPassword: *os << "ResettingPassword"; return;
    }
}

namespace {

Release release(const std::string& version) {
    Release made;
    made.version = version;
    return made;
}

// A state in `activity`, reached the way the window reaches it.
WindowState in(Activity activity) {
    WindowState state;
    if (activity == Activity::Installing) {
        EXPECT_TRUE(state.start(Activity::Downloading));
        state.install_confirmed();
    } else if (activity != Activity::Idle) {
        EXPECT_TRUE(state.start(activity));
    }
    EXPECT_EQ(state.activity(), activity);
    return state;
}

constexpr Activity OPERATIONS[] = {Activity::CheckingModule, Activity::Downloading, Activity::Installing,
                                   Activity::ResettingPassword};

TEST(WindowState, StartsIdleWithNothingToInstall) {
    const WindowState state;
    EXPECT_EQ(state.activity(), Activity::Idle);
    EXPECT_FALSE(state.busy());
    EXPECT_FALSE(state.release_ready());
    EXPECT_FALSE(state.current_release());
    EXPECT_FALSE(state.install_allowed());
    EXPECT_TRUE(state.close_allowed());
}

// Whatever runs, a second operation is refused and the first one goes on unchanged.
TEST(WindowState, RefusesASecondOperationWhileOneRuns) {
    for (const Activity running : OPERATIONS) {
        for (const Activity second : {Activity::CheckingModule, Activity::Downloading, Activity::ResettingPassword}) {
            SCOPED_TRACE(::testing::PrintToString(running) + " then " + ::testing::PrintToString(second));
            WindowState state = in(running);
            EXPECT_TRUE(state.busy());
            EXPECT_FALSE(state.start(second));
            EXPECT_EQ(state.activity(), running);
        }
    }
}

TEST(WindowState, AnEndedOperationFreesTheWindowForTheNext) {
    for (const Activity ended : OPERATIONS) {
        SCOPED_TRACE(::testing::PrintToString(ended));
        WindowState state = in(ended);
        state.finished();
        EXPECT_EQ(state.activity(), Activity::Idle);
        EXPECT_FALSE(state.busy());
        EXPECT_TRUE(state.start(Activity::CheckingModule));
    }
}

TEST(WindowState, IdleIsNoOperationToStart) {
    WindowState state;
    EXPECT_FALSE(state.start(Activity::Idle));
    EXPECT_EQ(state.activity(), Activity::Idle);
}

// Closing abandons a download harmlessly; a module being written or talked to must not be
// left halfway.
TEST(WindowState, ClosesOnlyWhenNoModuleOperationRuns) {
    const std::pair<Activity, bool> cases[] = {
        {Activity::Idle, true},
        {Activity::Downloading, true},
        {Activity::Installing, false},
        {Activity::CheckingModule, false},
        {Activity::ResettingPassword, false},
    };
    for (const auto& [activity, closes] : cases) {
        SCOPED_TRACE(::testing::PrintToString(activity));
        EXPECT_EQ(in(activity).close_allowed(), closes);
    }
}

// Only the installation's download becomes an installation when the user says yes.
TEST(WindowState, AConfirmationTurnsOnlyADownloadIntoAnInstallation) {
    for (const Activity activity : {Activity::Idle, Activity::CheckingModule, Activity::ResettingPassword}) {
        SCOPED_TRACE(::testing::PrintToString(activity));
        WindowState state = in(activity);
        state.install_confirmed();
        EXPECT_EQ(state.activity(), activity);
    }
}

TEST(WindowState, InstallationNeedsAReadyReleaseAndNoOperation) {
    WindowState state;
    ASSERT_TRUE(state.start(Activity::Downloading));
    state.release_downloaded(release("2.6.3"));
    EXPECT_TRUE(state.release_ready());
    EXPECT_FALSE(state.install_allowed());  // still running until the task ends
    state.finished();
    EXPECT_TRUE(state.install_allowed());

    ASSERT_TRUE(state.start(Activity::CheckingModule));
    EXPECT_FALSE(state.install_allowed());
    state.finished();
    EXPECT_TRUE(state.install_allowed());
}

// A new check withdraws the release at once; a failed one leaves it withdrawn but still
// current, so the password reset can name its version.
TEST(WindowState, AWithdrawnReleaseStaysCurrentButCannotBeInstalled) {
    WindowState state;
    state.release_downloaded(release("2.6.3"));
    state.withdraw_release();
    ASSERT_TRUE(state.start(Activity::Downloading));
    state.finished();
    EXPECT_FALSE(state.release_ready());
    EXPECT_FALSE(state.install_allowed());
    ASSERT_TRUE(state.current_release());
    EXPECT_EQ(state.current_release()->version, "2.6.3");

    state.release_downloaded(release("2.6.4"));
    EXPECT_TRUE(state.install_allowed());
    EXPECT_EQ(state.current_release()->version, "2.6.4");
}

}  // namespace
}  // namespace lumivane
