// The window's widget tree, built once by App's constructor.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QVBoxLayout>
#include <QWidget>

#include "app/app.h"
#include "app/dialogs.h"
#include "app/window_texts.h"
#include "core/layout.h"

namespace lumivane {
namespace {

// The margin in pixels on all four sides of the body column.
constexpr int BODY_MARGIN = 22;
// These widths cap the wrapped labels, so long texts break into more lines instead of widening the
// window.
constexpr int WRAP_WIDTH = 865;
constexpr int ACCESS_WRAP_WIDTH = 850;

// Picks windowsvista when the platform offers it, otherwise Fusion. The style is set only when a
// different one is active, and the comparison ignores case.
void use_native_style() {
    const QString wanted = QStyleFactory::keys().contains("windowsvista", Qt::CaseInsensitive)
                               ? QStringLiteral("windowsvista")
                               : QStringLiteral("Fusion");
    if (QApplication::style()->name().compare(wanted, Qt::CaseInsensitive) != 0) {
        QApplication::setStyle(QStyleFactory::create(wanted));
    }
}

// Fonts named by the design, with a fallback of the same kind where they are not installed.
QFont named_font(const QString& family, int points, QFont::StyleHint hint,
                 QFont::Weight weight = QFont::Normal) {
    // When the family is not installed, the style hint lets QFont fall back to a font of the same
    // kind, for example another monospace font for TypeWriter.
    QFont font(family, points, weight);
    font.setStyleHint(hint);
    return font;
}

QLabel* wrapped_label(QWidget* parent, int wrap_width) {
    auto* label = new QLabel(parent);
    // Word wrap together with a maximum width makes text longer than wrap_width flow onto more
    // lines.
    label->setWordWrap(true);
    label->setMaximumWidth(wrap_width);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QGroupBox* group(QWidget* parent, std::string_view title) {
    // The group box is parented to parent, which owns it and deletes it.
    return new QGroupBox(qtext(title), parent);
}

}  // namespace

void App::build_window() {
    root_->setWindowTitle(QStringLiteral("ESP32 Lumivane — USB установщик ") + qtext(APP_VERSION));
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen, the geometry is computed for 1024x768, which gives 976x688 with a
    // minimum of 840x640.
    const WindowGeometry geometry = window_geometry(screen ? screen->size() : QSize(1024, 768));
    root_->resize(geometry.size);
    root_->setMinimumSize(geometry.minimum);
    // The style is chosen before any widget below is created.
    use_native_style();
    // This padding applies to every push button under the root.
    root_->setStyleSheet(QStringLiteral("QPushButton { padding: 6px 10px; }"));

    // The outer layout has no margins; all the spacing comes from the body column's BODY_MARGIN.
    auto* outer = new QVBoxLayout(root_);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget(root_);
    outer->addWidget(body);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(BODY_MARGIN, BODY_MARGIN, BODY_MARGIN, BODY_MARGIN);
    column->setSpacing(0);
    ui_.root = root_;

    // Each builder appends to the same column, so this order is the top-to-bottom order on screen.
    build_heading(body, column);
    build_release_group(body, column);
    build_module_group(body, column);
    build_install_group(body, column);
    build_access_panel(body, column);
    build_log_panel(body, column);
}

void App::build_heading(QWidget* body, QVBoxLayout* column) {
    ui_.title = new QLabel(qtext(texts::TITLE_HEADING), body);
    ui_.title->setFont(named_font("Segoe UI", 20, QFont::SansSerif, QFont::Bold));
    column->addWidget(ui_.title, 0, Qt::AlignLeft);

    column->addSpacing(2);
    ui_.subtitle = new QLabel(qtext(texts::SUBTITLE), body);
    column->addWidget(ui_.subtitle, 0, Qt::AlignLeft);
    column->addSpacing(14);
}

void App::build_release_group(QWidget* body, QVBoxLayout* column) {
    ui_.release_box = group(body, texts::RELEASE_BOX);
    auto* release_row = new QHBoxLayout(ui_.release_box);
    release_row->setContentsMargins(12, 12, 12, 12);
    release_row->setSpacing(0);
    // The folder line starts with placeholder text and is read-only; a Downloaded event replaces
    // the text with the release folder.
    ui_.folder_entry = new QLineEdit(qtext(texts::FOLDER_PLACEHOLDER), ui_.release_box);
    ui_.folder_entry->setReadOnly(true);
    // With the cursor at 0, the start of a long path is shown rather than its end.
    ui_.folder_entry->setCursorPosition(0);
    // Stretch 1 lets the folder line take all the spare width of the row.
    release_row->addWidget(ui_.folder_entry, 1);
    release_row->addSpacing(8);
    ui_.update_button = new QPushButton(qtext(texts::UPDATE_BUTTON), ui_.release_box);
    // Each button is connected through a lambda with this as the context, so the connection ends
    // when App is destroyed.
    connect(ui_.update_button, &QPushButton::clicked, this, [this] { check_latest(); });
    release_row->addWidget(ui_.update_button);
    column->addWidget(ui_.release_box);

    column->addSpacing(5);
    ui_.release_line = new QLabel(body);
    column->addWidget(ui_.release_line, 0, Qt::AlignLeft);
    column->addSpacing(12);
}

// The port, its speed and the module check, with the line that says which module answered.
void App::build_module_group(QWidget* body, QVBoxLayout* column) {
    ui_.connection_box = group(body, texts::CONNECTION_BOX);
    auto* connection_row = new QHBoxLayout(ui_.connection_box);
    connection_row->setContentsMargins(12, 12, 12, 12);
    connection_row->setSpacing(0);
    ui_.port_box = new QComboBox(ui_.connection_box);
    // Not editable here, so typed text cannot stand in for one of the listed labels.
    ui_.port_box->setEditable(false);
    // The box keeps room for at least 42 characters, whatever the current label is.
    ui_.port_box->setMinimumContentsLength(42);
    ui_.port_box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // Every index change would call port_chosen, including the changes made while refresh rebuilds
    // the list; refresh blocks these signals and then calls it once itself.
    connect(ui_.port_box, &QComboBox::currentIndexChanged, this, [this] { port_chosen(); });
    connection_row->addWidget(ui_.port_box, 1);
    connection_row->addSpacing(8);
    ui_.refresh_button = new QPushButton(qtext(texts::REFRESH_BUTTON), ui_.connection_box);
    connect(ui_.refresh_button, &QPushButton::clicked, this, [this] { refresh(); });
    connection_row->addWidget(ui_.refresh_button);
    connection_row->addSpacing(8);
    ui_.baud_box = new QComboBox(ui_.connection_box);
    ui_.baud_box->setEditable(false);
    // The speed list is fixed and defaults to 460800; start_install reads the current text as an
    // unsigned number.
    ui_.baud_box->addItems({"115200", "460800", "921600"});
    ui_.baud_box->setCurrentText("460800");
    ui_.baud_box->setMinimumContentsLength(10);
    ui_.baud_box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    connection_row->addWidget(ui_.baud_box);
    connection_row->addSpacing(8);
    ui_.probe_button = new QPushButton(qtext(texts::PROBE_BUTTON), ui_.connection_box);
    connect(ui_.probe_button, &QPushButton::clicked, this, [this] { probe(); });
    connection_row->addWidget(ui_.probe_button);
    column->addWidget(ui_.connection_box);

    column->addSpacing(5);
    ui_.device_line = new QLabel(qtext(texts::DEVICE_INITIAL), body);
    column->addWidget(ui_.device_line, 0, Qt::AlignLeft);
    column->addSpacing(10);
}

// The permission to replace, the note, the button, and the state line and bar that follow
// the operation.
void App::build_install_group(QWidget* body, QVBoxLayout* column) {
    // port_chosen unticks this box whenever a different device is selected.
    ui_.replace_box = new QCheckBox(qtext(texts::REPLACE_BOX), body);
    column->addWidget(ui_.replace_box, 0, Qt::AlignLeft);

    column->addSpacing(5);
    ui_.note = wrapped_label(body, WRAP_WIDTH);
    ui_.note->setText(qtext(texts::NOTE));
    column->addWidget(ui_.note);
    column->addSpacing(9);

    ui_.install_button = new QPushButton(qtext(texts::INSTALL_BUTTON), body);
    connect(ui_.install_button, &QPushButton::clicked, this, [this] { start_install(); });
    column->addWidget(ui_.install_button, 0, Qt::AlignLeft);

    column->addSpacing(12);
    // The state line wraps at WRAP_WIDTH; show_state and show_prompt set its text and whether it
    // is bold.
    ui_.state_line = wrapped_label(body, WRAP_WIDTH);
    ui_.state_line->setText(qtext(texts::STATE_INITIAL));
    column->addWidget(ui_.state_line);
    column->addSpacing(4);

    ui_.progress = new QProgressBar(body);
    // The bar starts determinate at 0 with its text hidden; label_progress shows the text only
    // when a label is set.
    ui_.progress->setRange(0, 100);
    ui_.progress->setValue(0);
    ui_.progress->setTextVisible(false);
    column->addWidget(ui_.progress);
    column->addSpacing(10);
}

void App::build_access_panel(QWidget* body, QVBoxLayout* column) {
    ui_.access_box = group(body, texts::ACCESS_BOX);
    auto* access_column = new QVBoxLayout(ui_.access_box);
    access_column->setContentsMargins(10, 10, 10, 10);
    access_column->setSpacing(0);
    ui_.access_text = wrapped_label(ui_.access_box, ACCESS_WRAP_WIDTH);
    ui_.access_text->setFont(named_font("Consolas", 10, QFont::TypeWriter));
    // With no text interaction the access text cannot be selected, so copying goes through the
    // copy button.
    ui_.access_text->setTextInteractionFlags(Qt::NoTextInteraction);
    ui_.access_text->setText(qtext(texts::DEFAULT_ACCESS_HELP));
    access_column->addWidget(ui_.access_text);
    access_column->addSpacing(6);
    auto* access_row = new QHBoxLayout;
    access_row->setSpacing(0);
    ui_.show_box = new QCheckBox(qtext(texts::SHOW_BOX), ui_.access_box);
    // Toggling the box renders the secrets again, switching between the values and the mask for
    // every name except ID.
    connect(ui_.show_box, &QCheckBox::toggled, this, [this] { render_secrets(); });
    access_row->addWidget(ui_.show_box);
    access_row->addSpacing(8);
    ui_.copy_button = new QPushButton(qtext(texts::COPY_BUTTON), ui_.access_box);
    // Copy starts disabled; render_secrets enables it once there are credentials.
    ui_.copy_button->setEnabled(false);
    connect(ui_.copy_button, &QPushButton::clicked, this, [this] { copy_secrets(); });
    access_row->addWidget(ui_.copy_button);
    access_row->addSpacing(8);
    ui_.password_button = new QPushButton(qtext(texts::PASSWORD_BUTTON), ui_.access_box);
    connect(ui_.password_button, &QPushButton::clicked, this, [this] { reset_passwords(); });
    access_row->addWidget(ui_.password_button);
    // The stretch keeps the three controls packed at the left of the row.
    access_row->addStretch(1);
    access_column->addLayout(access_row);
    column->addWidget(ui_.access_box);
}

// The log, with the buttons under it (save the log, help).
void App::build_log_panel(QWidget* body, QVBoxLayout* column) {
    column->addSpacing(12);
    ui_.log = new QPlainTextEdit(body);
    // With undo turned off, appended text builds up no undo history.
    ui_.log->setReadOnly(true);
    ui_.log->setUndoRedoEnabled(false);
    ui_.log->setFont(named_font("Consolas", 9, QFont::TypeWriter));
    ui_.log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    ui_.log->setWordWrapMode(QTextOption::WordWrap);
    // The scroll bar is always shown, so the wrapping width does not change when the log first
    // overflows.
    ui_.log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Eight lines is its natural height; it shrinks to three before the window clips it.
    ui_.log->setMinimumHeight(ui_.log->fontMetrics().lineSpacing() * 3 + 2 * ui_.log->frameWidth());
    // Stretch 1 gives the log all the spare height of the column.
    column->addWidget(ui_.log, 1);
    column->addSpacing(8);

    auto* bottom_bar = new QHBoxLayout;
    bottom_bar->setSpacing(0);
    ui_.save_button = new QPushButton(qtext(texts::SAVE_BUTTON), body);
    connect(ui_.save_button, &QPushButton::clicked, this, [this] { save_log(); });
    bottom_bar->addWidget(ui_.save_button);
    // The stretch keeps save at the left and pushes help to the right edge.
    bottom_bar->addStretch(1);
    ui_.help_button = new QPushButton(qtext(texts::HELP_BUTTON), body);
    connect(ui_.help_button, &QPushButton::clicked, this, [this] { help(); });
    bottom_bar->addWidget(ui_.help_button);
    column->addLayout(bottom_bar);
}

}  // namespace lumivane
