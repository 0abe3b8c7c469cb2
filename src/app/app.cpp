/*
 * Controls the window: it builds the widgets, keeps the controls in step with the task state, and
 * drives the progress bar and the state line. Tasks are started through runner_, and their events
 * go into the shared queue through emit. The pump drains that queue on the UI thread and passes
 * each event to apply. A close request on the root widget is refused while the state does not
 * allow closing.
 */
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
    // Width is the screen width minus 48, held within 640..1000, and height is the screen height
    // minus 80, held within 600..810. A 1024x768 screen gives 976x688 with a minimum of 840x640.
    const int width = std::min(1000, std::max(640, screen.width() - 48));
    const int height = std::min(810, std::max(600, screen.height() - 80));
    return {QSize(width, height), QSize(std::min(840, width), std::min(640, height))};
}

App::App(QWidget* root, Operations operations, bool check_updates)
    : QObject(root),
      root_(root),
      operations_(std::move(operations)),
      shared_(std::make_shared<SharedTaskState>()),
      runner_(state_, shared_),
      pump_(new EventPump(this, shared_, [this](const WindowEvent& event) { apply(event); })) {
    build_window();
    // These are disabled together while busy; draw_state then sets the install button once more
    // from install_allowed.
    controls_ = {ui_.update_button, ui_.port_box,      ui_.refresh_button, ui_.baud_box,
                 ui_.probe_button,  ui_.replace_box,   ui_.install_button, ui_.password_button};
    refresh();
    draw_state();
    ui_.release_line->setText(qtext(texts::RELEASE_INITIAL));

    root_->installEventFilter(this);
    pump_->start();
    if (check_updates) QTimer::singleShot(CHECK_DELAY_MS, this, [this] { check_latest(); });
}

App::~App() = default;

void App::emit(WindowEvent event) { shared_->events.push(std::move(event)); }

void App::run(Activity activity, Task task, FailureKind failure_kind) {
    // If the runner refuses, the controls and the bar stay as they are.
    if (!runner_.run(activity, std::move(task), failure_kind)) return;
    draw_state();
    bar_value_ = 0;
    show_indeterminate();
}

void App::draw_state() {
    for (QWidget* control : controls_) control->setEnabled(!state_.busy());
    ui_.install_button->setEnabled(state_.install_allowed());
}

bool App::answer_close_request() {
    if (!state_.close_allowed()) {
        show_warning(root_, qtext(texts::CLOSE_REFUSED_TITLE), qtext(texts::CLOSE_REFUSED));
        return false;
    }
    return true;
}

bool App::eventFilter(QObject* watched, QEvent* event) {
    // Ignoring the event and returning true stops the close; every other event goes to the default
    // filter.
    if (watched == root_ && event->type() == QEvent::Close && !answer_close_request()) {
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void App::show_determinate(double value) {
    bar_determinate_ = true;
    bar_value_ = value;
    ui_.progress->setRange(0, 100);
    // Only the bar's value is clamped; bar_value_ keeps the value as given, and the Idle handler
    // restores it.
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
        // An empty prompt ends a bold prompt by showing the last stage text again; when no prompt
        // is active it changes nothing.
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
    // With a label the bar reads as "label: 42 %" with a non-breaking space before the sign; an
    // empty label hides the text.
    ui_.progress->setFormat(label.isEmpty() ? QStringLiteral("%p%") : label + QStringLiteral(": %p\u00A0%"));
}

QString App::progress_text() const { return ui_.progress->isTextVisible() ? ui_.progress->text() : QString(); }

}  // namespace lumivane
