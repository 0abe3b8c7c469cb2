// What each event kind does to the window, applied by the pump on the UI thread.
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <any>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/dialogs.h"
#include "app/window_texts.h"

namespace lumivane {
namespace {

template <class T>
const T& value_of(const Event& event) {
    return std::any_cast<const T&>(event.value);
}

// Texts and numbers arrive from several layers; accept the forms a sender may naturally use.
QString text_of(const Event& event) {
    if (const auto* text = std::any_cast<std::string>(&event.value)) return QString::fromStdString(*text);
    if (const auto* view = std::any_cast<std::string_view>(&event.value)) return qtext(*view);
    if (const auto* chars = std::any_cast<const char*>(&event.value)) return QString::fromUtf8(*chars);
    throw std::bad_any_cast();
}

double number_of(const Event& event) {
    if (const auto* value = std::any_cast<double>(&event.value)) return *value;
    if (const auto* value = std::any_cast<float>(&event.value)) return *value;
    if (const auto* value = std::any_cast<int>(&event.value)) return *value;
    if (const auto* value = std::any_cast<std::int64_t>(&event.value)) return static_cast<double>(*value);
    if (const auto* value = std::any_cast<std::uint64_t>(&event.value)) return static_cast<double>(*value);
    throw std::bad_any_cast();
}

QString path_text(const std::filesystem::path& path) {
    return QDir::toNativeSeparators(QString::fromStdU16String(path.u16string()));
}

}  // namespace

void App::apply(const Event& event) {
    const std::string& kind = event.kind;
    if (kind == "log") {
        append_log(text_of(event));
    } else if (kind == "stage") {
        const QString text = text_of(event);
        stage_text_ = text;
        show_state(text);
        label_progress({});
        append_log(text + "\n");
        show_indeterminate();
    } else if (kind == "progress") {
        show_determinate(number_of(event));
    } else if (kind == "progress_label") {
        label_progress(text_of(event));
    } else if (kind == "prompt") {
        // The log has the instruction with its reason already; this is where the user looks.
        show_prompt(text_of(event));
    } else if (kind == "device") {
        const auto& device = value_of<Device>(event);
        ui_.device_line->setText(QString::fromStdString(device.chip) + " · MAC " +
                                 QString::fromStdString(device.mac) + " · flash " +
                                 QString::number(device.flash_bytes / 1048576) + " МБ");
    } else if (kind == "credentials") {
        credentials_ = value_of<Credentials>(event);
        render_secrets();
    } else if (kind == "downloaded") {
        const auto& downloaded = value_of<DownloadedRelease>(event);
        ui_.folder_entry->setText(path_text(downloaded.folder));
        shared_->set_minimum_version(downloaded.release.version);
        online_ready_ = true;
        current_release_ = downloaded.release;
        ui_.release_line->setText(qtext(texts::RELEASE_READY_PREFIX) +
                                  QString::fromStdString(downloaded.release.version) +
                                  qtext(texts::RELEASE_READY_SUFFIX));
        show_determinate(100);
    } else if (kind == "confirm_install") {
        const auto& decision = value_of<std::shared_ptr<Decision>>(event);
        const QString text = "Установить ESP32 Lumivane " + QString::fromStdString(decision->version) +
                             " на " + QString::fromStdString(decision->port) + "?" +
                             qtext(texts::CONFIRM_BODY);
        decision->accepted = ask_ok_cancel(root_, qtext(texts::CONFIRM_TITLE), text);
        if (decision->accepted) shared_->set_operation("flash");
        decision->event.set();
    } else if (kind == "update_error") {
        const QString text = text_of(event);
        online_ready_ = false;
        show_determinate(0);
        ui_.release_line->setText(qtext(texts::RELEASE_BLOCKED));
        show_state(qtext(texts::STATE_UPDATE_FAILED));
        append_log(qtext(texts::UPDATE_LOG_PREFIX) + text + "\n");
        show_error(root_, qtext(texts::UPDATE_ERROR_TITLE), text);
    } else if (kind == "result") {
        const auto& result = value_of<InstallResult>(event);
        const QString detail = QString::fromStdString(result.boot.detail);
        show_state(detail);
        label_progress({});
        append_log(detail + "\n");
        show_determinate(100);
        if (result.boot.boot_ok) {
            show_info(root_, qtext(texts::INSTALLED_TITLE),
                      detail + "\n\n" + qtext(texts::INSTALLED_ADVICE));
        } else {
            show_warning(root_, qtext(texts::NOT_CONFIRMED_TITLE), detail);
        }
    } else if (kind == "error") {
        const QString text = text_of(event);
        show_determinate(0);
        show_state(qtext(texts::STATE_FAILED));
        label_progress({});
        append_log(qtext(texts::ERROR_LOG_PREFIX) + text + "\n");
        show_error(root_, qtext(texts::ERROR_TITLE), text + "\n\n" + qtext(texts::CONNECTION_ADVICE));
    } else if (kind == "idle") {
        busy_ = false;
        show_prompt({});
        label_progress({});
        show_determinate(bar_determinate_ ? bar_value_ : 0);
        for (QWidget* control : controls_) control->setEnabled(true);
        ui_.port_box->setEditable(false);
        ui_.baud_box->setEditable(false);
        shared_->set_operation(std::nullopt);
        update_install_button();
    }
    // Any other kind is consumed with no effect.
}

}  // namespace lumivane
