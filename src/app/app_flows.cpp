// The handlers that start tasks: release check, installation, module check, password reset.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <exception>

#include "app/app.h"
#include "app/data_dir.h"
#include "app/dialogs.h"
#include "app/failure_text.h"
#include "app/window_texts.h"

namespace lumivane {

void App::check_latest() {
    // Ignored while busy; otherwise the old release is withdrawn and the controls are redrawn
    // before the fetch starts.
    if (state_.busy()) return;
    state_.withdraw_release();
    draw_state();

    // The task captures copies and the shared state but not this, so the worker thread never
    // reaches App directly.
    const auto fetch = operations_.fetch_latest;
    const std::filesystem::path cache = data_dir() / "releases";
    run(
        Activity::Downloading, [fetch, cache, emit = emitter(), shared = shared_] {
            // The minimum version is read when the task runs, not when the button is pressed.
            DownloadedRelease downloaded = fetch(cache, operation_emit(emit), shared->minimum_version());
            emit(events::Downloaded{std::move(downloaded)});
        },
        FailureKind::UpdateError);
}

void App::start_install() {
    if (state_.busy()) return;
    if (!state_.release_ready()) {
        show_error(root_, qtext(texts::NO_KIT_TITLE), qtext(texts::NO_KIT));
        return;
    }
    // selected_port shows its own error when nothing matches, so an empty result only returns
    // here.
    const std::optional<std::string> port = selected_port();
    if (!port) return;
    const auto baud = static_cast<std::uint32_t>(ui_.baud_box->currentText().toUInt());
    const bool replace = ui_.replace_box->isChecked();

    // Credentials from an earlier module are cleared, and the show box is unticked, before the new
    // task starts.
    credentials_.clear();
    {
        // Unticking redraws through the check box's own handler; redraw once more below either way.
        const QSignalBlocker quiet(ui_.show_box);
        ui_.show_box->setChecked(false);
    }
    render_secrets();
    ui_.device_line->setText(qtext(texts::DEVICE_CHECKING));

    const auto fetch = operations_.fetch_latest;
    const auto install = operations_.install;
    const std::filesystem::path folder = data_dir();
    // A download until the user confirms; the window enters Installing when the answer is yes.
    run(Activity::Downloading, [fetch, install, folder, port = *port, baud, replace, emit = emitter(),
                                shared = shared_] {
        std::optional<DownloadedRelease> downloaded;
        try {
            // A failed fetch is caught here and reported as UpdateError, so the window withdraws
            // the release and the install stops before any module is touched.
            downloaded = fetch(folder / "releases", operation_emit(emit), shared->minimum_version());
        } catch (const std::exception& error) {
            // Whatever the fetch failure, it is a download failure: no module is touched.
            emit(events::UpdateError{failure_text(error)});
            return;
        }
        emit(events::Downloaded{*downloaded});

        // The Decision is shared so it outlives this frame while the UI thread fills it; the
        // worker blocks on its event until the dialog is answered.
        auto decision = std::make_shared<Decision>(port, downloaded->release.version);
        emit(events::ConfirmInstall{decision});
        decision->event.wait();
        if (!decision->accepted) {
            // A refusal is reported as a stage, and the task ends without installing anything.
            emit(events::Stage{std::string(texts::INSTALL_CANCELLED)});
            return;
        }
        emit(events::Log{"Установка ESP32 Lumivane " + downloaded->release.version + ", " + port + ", " +
                         std::to_string(baud) + " бод\n"});
        InstallResult result =
            install(downloaded->release, port, baud, replace, folder / "backups", operation_emit(emit));
        emit(events::Result{std::move(result)});
    });
}

void App::probe() {
    const std::optional<std::string> port = selected_port();
    if (!port) return;
    // Only a chosen port is needed; no downloaded release is required for the check.
    run(Activity::CheckingModule,
        [check = operations_.check_module, emit = operation_emit(emitter()), port = *port] { check(emit, port); });
}

void App::reset_passwords() {
    const std::optional<std::string> port = selected_port();
    if (!port) return;
    // The reset needs a current release, and its version is passed to the reset operation.
    if (!state_.current_release()) {
        show_error(root_, qtext(texts::NO_KIT_TITLE), qtext(texts::NO_KIT));
        return;
    }
    const std::string version = state_.current_release()->version;
    const QString question =
        "Отправить reset-passwords на " + QString::fromStdString(*port) + "?" + qtext(texts::RESET_BODY);
    // Nothing is cleared or started unless the user confirms.
    if (!ask_ok_cancel(root_, qtext(texts::RESET_TITLE), question)) return;
    credentials_.clear();
    render_secrets();
    run(Activity::ResettingPassword,
        [reset = operations_.reset_passwords, emit = operation_emit(emitter()), port = *port, version] {
        reset(emit, port, version);
    });
}

}  // namespace lumivane
