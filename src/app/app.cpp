#include "app/app.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <algorithm>

#include "app/dialogs.h"
#include "app/window_texts.h"

namespace lumivane {

WindowGeometry window_geometry(QSize screen) {
    const int width = std::min(1000, std::max(640, screen.width() - 48));
    const int height = std::min(810, std::max(600, screen.height() - 80));
    return {QSize(width, height), QSize(std::min(840, width), std::min(640, height))};
}

App::App(QWidget* root, Operations operations, bool check_updates)
    : QObject(root),
      root_(root),
      operations_(std::move(operations)),
      shared_(std::make_shared<SharedTaskState>()) {
    build_window();
    controls_ = {ui_.update_button, ui_.port_box,      ui_.refresh_button, ui_.baud_box,
                 ui_.probe_button,  ui_.replace_box,   ui_.install_button, ui_.password_button};
    refresh();
    update_install_button();
    ui_.release_line->setText(qtext(texts::RELEASE_INITIAL));

    root_->installEventFilter(this);
    schedule_tick();
    if (check_updates) QTimer::singleShot(CHECK_DELAY_MS, this, [this] { check_latest(); });
}

App::~App() = default;

void App::emit(WindowEvent event) { shared_->events.push(std::move(event)); }

WindowEmit App::emitter() const {
    // Captures the shared state, not the window: a worker may outlive the window.
    return [shared = shared_](WindowEvent event) { shared->events.push(std::move(event)); };
}

void App::run(Task task, FailureKind failure_kind) {
    if (busy_) return;
    busy_ = true;
    for (QWidget* control : controls_) control->setEnabled(false);
    bar_value_ = 0;
    show_indeterminate();
    start_worker(std::move(task), failure_kind, emitter());
}

bool App::close() {
    if (busy_ && operation() != "download") {
        show_warning(root_, qtext(texts::CLOSE_REFUSED_TITLE), qtext(texts::CLOSE_REFUSED));
        return false;
    }
    return true;
}

bool App::eventFilter(QObject* watched, QEvent* event) {
    if (watched == root_ && event->type() == QEvent::Close && !close()) {
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void App::schedule_tick() { QTimer::singleShot(TICK_MS, this, [this] { drain(); }); }

void App::drain() {
    const auto started = std::chrono::steady_clock::now();
    ++ticks_;
    for (int applied = 0; applied < EVENTS_PER_TICK; ++applied) {
        std::optional<WindowEvent> event = shared_->events.try_pop();
        if (!event) break;
        apply(*event);
    }
    longest_tick_ = std::max<std::chrono::nanoseconds>(longest_tick_, std::chrono::steady_clock::now() - started);
    // Scheduled at the end, so a dialog opened by an event holds the pump until dismissed.
    schedule_tick();
}

void App::show_determinate(double value) {
    bar_determinate_ = true;
    bar_value_ = value;
    ui_.progress->setRange(0, 100);
    ui_.progress->setValue(static_cast<int>(std::clamp(value, 0.0, 100.0)));
}

void App::show_indeterminate() {
    // Qt animates a 0..0 bar itself; the style sets the pace of the animation.
    bar_determinate_ = false;
    ui_.progress->setRange(0, 0);
}

void App::show_state(const QString& text) {
    prompting_ = false;
    QFont font = ui_.state_line->font();
    font.setBold(false);
    ui_.state_line->setFont(font);
    ui_.state_line->setText(text);
}

void App::show_prompt(const QString& text) {
    if (text.isEmpty()) {
        if (prompting_) show_state(stage_text_);
        return;
    }
    show_state(text);
    QFont font = ui_.state_line->font();
    font.setBold(true);
    ui_.state_line->setFont(font);
    prompting_ = true;
}

void App::label_progress(const QString& label) {
    ui_.progress->setTextVisible(!label.isEmpty());
    ui_.progress->setFormat(label.isEmpty() ? QStringLiteral("%p%") : label + QStringLiteral(": %p\u00A0%"));
}

QString App::progress_text() const { return ui_.progress->isTextVisible() ? ui_.progress->text() : QString(); }

}  // namespace lumivane
