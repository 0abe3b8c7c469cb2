// What each event kind does to the window, applied by the pump on the UI thread.
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <variant>

#include "app/app.h"
#include "app/dialogs.h"
#include "app/window_texts.h"

namespace lumivane {
namespace {

// Going through UTF-16 keeps non-ASCII folder names intact, and the separators are shown in the
// platform's form.
QString path_text(const std::filesystem::path& path) {
    return QDir::toNativeSeparators(QString::fromStdU16String(path.u16string()));
}

}  // namespace

void App::apply(const WindowEvent& event) {
    // std::visit needs an on() overload for every alternative of WindowEvent, or this does not
    // compile.
    std::visit([this](const auto& alternative) { on(alternative); }, event);
}

void App::on(const events::Log& event) { append_log(QString::fromStdString(event.text)); }

void App::on(const events::Stage& event) {
    const QString text = QString::fromStdString(event.text);
    stage_text_ = text;
    show_state(text);
    label_progress({});
    append_log(text + "\n");
    show_indeterminate();
}

void App::on(const events::ProgressLabel& event) { label_progress(QString::fromStdString(event.label)); }

void App::on(const events::Progress& event) { show_determinate(event.percent); }

// The log has the instruction with its reason already; this is where the user looks.
void App::on(const events::Prompt& event) { show_prompt(QString::fromStdString(event.text)); }

void App::on(const events::Device& event) {
    const Device& device = event.device;
    // flash_bytes is divided by 1048576 in integer arithmetic, so 4194304 shows as 4 and any
    // remainder is dropped.
    ui_.device_line->setText(QString::fromStdString(device.chip) + " · MAC " + QString::fromStdString(device.mac) +
                             " · flash " + QString::number(device.flash_bytes / 1048576) + " МБ");
}

void App::on(const events::Credentials& event) {
    credentials_ = event.credentials;
    render_secrets();
}

void App::on(const events::Downloaded& event) {
    const DownloadedRelease& downloaded = event.downloaded;
    ui_.folder_entry->setText(path_text(downloaded.folder));
    // Later fetches in check_latest and start_install read this shared minimum from their worker
    // threads.
    shared_->set_minimum_version(downloaded.release.version);
    state_.release_downloaded(downloaded.release);
    ui_.release_line->setText(qtext(texts::RELEASE_READY_PREFIX) + QString::fromStdString(downloaded.release.version) +
                              qtext(texts::RELEASE_READY_SUFFIX));
    show_determinate(100);
}

void App::on(const events::ConfirmInstall& event) {
    Decision& decision = *event.decision;
    const QString text = "Установить ESP32 Lumivane " + QString::fromStdString(decision.version) + " на " +
                         QString::fromStdString(decision.port) + "?" + qtext(texts::CONFIRM_BODY);
    // The dialog runs on the UI thread while the worker waits on decision.event; accepted is
    // written before set() so that the worker reads the answer.
    decision.accepted = ask_ok_cancel(root_, qtext(texts::CONFIRM_TITLE), text);
    if (decision.accepted) state_.install_confirmed();
    decision.event.set();
}

void App::on(const events::UpdateError& event) {
    const QString text = QString::fromStdString(event.text);
    // A failed check withdraws the release from the state, empties the bar and marks the release
    // line as blocked.
    state_.withdraw_release();
    show_determinate(0);
    ui_.release_line->setText(qtext(texts::RELEASE_BLOCKED));
    show_state(qtext(texts::STATE_UPDATE_FAILED));
    append_log(qtext(texts::UPDATE_LOG_PREFIX) + text + "\n");
    show_error(root_, qtext(texts::UPDATE_ERROR_TITLE), text);
}

void App::on(const events::Result& event) {
    const InstallResult& result = event.result;
    const QString detail = QString::fromStdString(result.boot.detail);
    show_state(detail);
    label_progress({});
    append_log(detail + "\n");
    show_determinate(100);
    // An install that finished but whose boot was not confirmed is shown as a warning, not an
    // error.
    if (result.boot.boot_ok) {
        show_info(root_, qtext(texts::INSTALLED_TITLE), detail + "\n\n" + qtext(texts::INSTALLED_ADVICE));
    } else {
        show_warning(root_, qtext(texts::NOT_CONFIRMED_TITLE), detail);
    }
}

void App::on(const events::Error& event) {
    const QString text = QString::fromStdString(event.text);
    // The bar drops to 0, and the error dialog adds the connection advice after the message.
    show_determinate(0);
    show_state(qtext(texts::STATE_FAILED));
    label_progress({});
    append_log(qtext(texts::ERROR_LOG_PREFIX) + text + "\n");
    show_error(root_, qtext(texts::ERROR_TITLE), text + "\n\n" + qtext(texts::CONNECTION_ADVICE));
}

void App::on(const events::Idle&) {
    // The state is told first so that draw_state below sees it. A prompt still shown goes back to
    // the stage text. The bar keeps its last determinate value, or shows 0 if it was animating.
    state_.finished();
    show_prompt({});
    label_progress({});
    show_determinate(bar_determinate_ ? bar_value_ : 0);
    draw_state();
    ui_.port_box->setEditable(false);
    ui_.baud_box->setEditable(false);
}

}  // namespace lumivane
