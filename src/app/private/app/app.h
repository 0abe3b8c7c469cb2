#pragma once
// The installer window: its widgets, how it draws its state and applies the worker's events,
// the close rule and the handlers behind the buttons.
#include <QObject>
#include <QSize>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/event_pump.h"
#include "app/operations.h"
#include "app/shared_task_state.h"
#include "app/task_runner.h"
#include "app/window_events.h"
#include "app/window_state.h"
#include "core/release.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace lumivane {

// Window size and minimum size for a screen of the given size.
struct WindowGeometry {
    QSize size;
    QSize minimum;
};
WindowGeometry window_geometry(QSize screen);

class App : public QObject {
    Q_OBJECT

public:
    static constexpr int CHECK_DELAY_MS = 150;
    // Above this many lines the log drops its oldest TRIM_LINES lines.
    static constexpr int LOG_LINE_CEILING = 5000;
    static constexpr int LOG_TRIM_LINES = 999;

    // Builds the window on `root` (which it does not own); with `check_updates`, the release
    // check runs 150 ms later.
    App(QWidget* root, Operations operations, bool check_updates = true);
    ~App() override;

    // Queues an event for the pump, as a worker does.
    void emit(WindowEvent event);
    WindowEmit emitter() const { return runner_.emitter(); }
    // Starts `task` in `activity` and locks the controls until it ends; refused silently while
    // another operation runs.
    void run(Activity activity, Task task, FailureKind failure_kind = FailureKind::Error);
    // The handler of the close request: true when the window may close; otherwise it tells the
    // user to wait and returns false.
    bool answer_close_request();

    // Window operations (UI thread)
    void append_log(const QString& text);
    void refresh();
    // The port chooser's handler, also run once by each refresh: when the chosen device
    // changes, the device line and the replace permission belong to another module and are
    // cleared.
    void port_chosen();
    std::optional<std::string> selected_port();
    void render_secrets();
    void copy_secrets();
    void check_latest();
    void start_install();
    void probe();
    void reset_passwords();
    void save_log();
    void help();

    // Shared state, read by the self-test and by tests
    const WindowState& state() const { return state_; }
    bool busy() const { return state_.busy(); }
    Activity activity() const { return state_.activity(); }
    bool online_ready() const { return state_.release_ready(); }
    const std::optional<Release>& current_release() const { return state_.current_release(); }
    std::optional<std::string> minimum_version() const { return shared_->minimum_version(); }
    const std::vector<std::pair<std::string, std::string>>& port_map() const { return port_map_; }
    const Credentials& credentials() const { return credentials_; }
    const std::vector<QWidget*>& controls() const { return controls_; }
    // Pump ticks run so far and events waiting for the next one.
    std::uint64_t ticks() const { return pump_->ticks(); }
    // How long the longest pump tick so far took (applying its events, dialogs included).
    std::chrono::nanoseconds longest_tick() const { return pump_->longest_tick(); }
    std::size_t pending_events() const { return shared_->events.size(); }
    // The progress bar's value and mode as the pump set them.
    double progress_value() const { return bar_value_; }
    bool progress_determinate() const { return bar_determinate_; }
    // The bar's own text ("Образ 2 из 4: 37 %"), or empty while it shows none.
    QString progress_text() const;
    // True while the state line shows an instruction for the user's hands.
    bool prompting() const { return prompting_; }

    // The widgets, for the pump and for tests that drive the window like a user.
    struct Widgets {
        QWidget* root = nullptr;
        QLabel* title = nullptr;
        QLabel* subtitle = nullptr;
        QGroupBox* release_box = nullptr;
        QLineEdit* folder_entry = nullptr;
        QPushButton* update_button = nullptr;
        QLabel* release_line = nullptr;
        QGroupBox* connection_box = nullptr;
        QComboBox* port_box = nullptr;
        QPushButton* refresh_button = nullptr;
        QComboBox* baud_box = nullptr;
        QPushButton* probe_button = nullptr;
        QLabel* device_line = nullptr;
        QCheckBox* replace_box = nullptr;
        QLabel* note = nullptr;
        QPushButton* install_button = nullptr;
        QLabel* state_line = nullptr;
        QProgressBar* progress = nullptr;
        QGroupBox* access_box = nullptr;
        QLabel* access_text = nullptr;
        QCheckBox* show_box = nullptr;
        QPushButton* copy_button = nullptr;
        QPushButton* password_button = nullptr;
        QPlainTextEdit* log = nullptr;
        QPushButton* save_button = nullptr;
        QPushButton* help_button = nullptr;
    };
    const Widgets& widgets() const { return ui_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The widget tree, group by group from the top.
    void build_window();
    void build_heading(QWidget* body, QVBoxLayout* column);
    void build_release_group(QWidget* body, QVBoxLayout* column);
    void build_module_group(QWidget* body, QVBoxLayout* column);
    void build_install_group(QWidget* body, QVBoxLayout* column);
    void build_access_panel(QWidget* body, QVBoxLayout* column);
    void build_log_panel(QWidget* body, QVBoxLayout* column);

    // Enables the controls as the state allows: none while an operation runs, installation
    // only with a release ready.
    void draw_state();
    void apply(const WindowEvent& event);
    // What each kind does to the window; one overload a kind, so a kind without one does not build.
    void on(const events::Log& event);
    void on(const events::Stage& event);
    void on(const events::ProgressLabel& event);
    void on(const events::Progress& event);
    void on(const events::Prompt& event);
    void on(const events::Device& event);
    void on(const events::Credentials& event);
    void on(const events::Downloaded& event);
    void on(const events::ConfirmInstall& event);
    void on(const events::Result& event);
    void on(const events::UpdateError& event);
    void on(const events::Error& event);
    void on(const events::Idle& event);
    void show_determinate(double value);
    void show_indeterminate();
    // The state line: a stage, a failure or a result ends any prompt; a prompt is shown in
    // bold over the stage until it is withdrawn, and the stage comes back.
    void show_state(const QString& text);
    void show_prompt(const QString& text);
    // What the bar's percentages count ("Образ 2 из 4"), shown on the bar; empty hides it.
    void label_progress(const QString& label);

    QWidget* root_;
    Operations operations_;
    std::shared_ptr<SharedTaskState> shared_;
    WindowState state_;
    TaskRunner runner_;
    EventPump* pump_ = nullptr;  // a child of this object
    std::vector<std::pair<std::string, std::string>> port_map_;
    std::optional<std::string> chosen_device_;  // as port_chosen() last saw it
    Credentials credentials_;
    Widgets ui_;
    std::vector<QWidget*> controls_;
    double bar_value_ = 0;
    bool bar_determinate_ = true;
    QString stage_text_;
    bool prompting_ = false;
};

}  // namespace lumivane
