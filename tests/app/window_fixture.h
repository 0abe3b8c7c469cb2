#pragma once
// A window on fake operations, with LOCALAPPDATA pointed at a private folder and a watcher
// answering its dialogs.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include <memory>

#include "app/app.h"
#include "app/dialogs.h"
#include "app/worker.h"
#include "fake_operations.h"
#include "qt_support.h"

namespace lumivane::testing {

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensure_application();
        saved_appdata_ = qEnvironmentVariable("LOCALAPPDATA");
        had_appdata_ = qEnvironmentVariableIsSet("LOCALAPPDATA");
        set_environment("LOCALAPPDATA", qpath(appdata_.path()));
        state = std::make_shared<FakeState>();
        state->ports = {{"/dev/ttyUSB0", "CP2102 USB to UART Bridge Controller"}};
        state->install_result = {{"ESP32-D0WD-V3 (ревизия v3.1)", "0A:1B:2C:3D:4E:05", 4194304},
                                 {true, {{"ID", "ESP32000ab12"}}, "Запись, запуск и готовность сети подтверждены."}};
    }

    void TearDown() override {
        for (const auto& gate : gates_) gate->set();
        // Every task must have ended before the window goes: tests leave no worker behind.
        EXPECT_TRUE(wait_until([] { return running_workers() == 0; }));
        if (app && root) wait_until([this] { return !app->busy(); }, 2000);
        root.reset();
        if (had_appdata_) {
            set_environment("LOCALAPPDATA", saved_appdata_);
        } else {
            qunsetenv("LOCALAPPDATA");
        }
    }

    App& make_app(bool check_updates = false) {
        root = std::make_unique<QWidget>();
        app = new App(root.get(), fake_operations(state), check_updates);
        return *app;
    }

    const App::Widgets& ui() const { return app->widgets(); }

    // Waits until every queued event has been applied and no task runs.
    void settle() {
        ASSERT_TRUE(wait_until([this] { return !app->busy() && app->pending_events() == 0; }));
    }
    // Waits for one complete pump tick after this moment.
    void next_tick() {
        const auto start = app->ticks();
        ASSERT_TRUE(wait_until([&] { return app->ticks() > start; }));
    }
    // A gate a fake operation waits on; opened by the test, or at the latest by TearDown.
    std::shared_ptr<OneShotEvent> gate() {
        gates_.push_back(std::make_shared<OneShotEvent>());
        return gates_.back();
    }
    void download_release() {
        app->check_latest();
        settle();
        ASSERT_TRUE(app->online_ready());
    }

    std::filesystem::path appdata() const { return appdata_.path(); }

    std::shared_ptr<FakeState> state;
    std::unique_ptr<QWidget> root;
    App* app = nullptr;
    DialogWatcher dialogs;

private:
    TempDir appdata_;
    QString saved_appdata_;
    bool had_appdata_ = false;
    std::vector<std::shared_ptr<OneShotEvent>> gates_;
};

inline QString log_text(const App& app) { return app.widgets().log->toPlainText(); }

}  // namespace lumivane::testing
