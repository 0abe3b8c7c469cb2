// The log panel, the port list and the access panel.
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <exception>

#include "app/app.h"
#include "app/dialogs.h"
#include "app/failure_text.h"
#include "serial/serial_error.h"
#include "app/window_texts.h"

namespace lumivane {

void App::append_log(const QString& text) {
    // The panel is read-only for the user only; the program writes through a cursor.
    QTextDocument* document = ui_.log->document();
    QTextCursor end(document);
    end.movePosition(QTextCursor::End);
    end.insertText(text);
    // One block per line, so this is the count of line breaks plus one, without a scan.
    if (document->blockCount() > LOG_LINE_CEILING) {
        QTextCursor head(document);
        head.movePosition(QTextCursor::Start);
        head.setPosition(document->findBlockByNumber(LOG_TRIM_LINES).position(),
                         QTextCursor::KeepAnchor);
        head.removeSelectedText();
    }
    QScrollBar* bar = ui_.log->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void App::refresh() {
    std::optional<std::string> remembered;
    const std::string current = ui_.port_box->currentText().toStdString();
    for (const auto& [label, device] : port_map_) {
        if (label == current) remembered = device;
    }

    std::vector<serial::PortInfo> ports;
    try {
        if (operations_.list_ports) ports = operations_.list_ports();
    } catch (const serial::SerialError& error) {
        // Only the self-test forbids opening ports, and its failure must end the self-test.
        if (error.kind() == serial::SerialError::Kind::Forbidden) throw;
        append_log(qtext(texts::ERROR_LOG_PREFIX) + QString::fromStdString(error.what()) + "\n");
    } catch (const std::exception& error) {
        // Listing runs on the UI thread; a failure is reported like any other, not thrown into Qt.
        append_log(qtext(texts::ERROR_LOG_PREFIX) + QString::fromStdString(failure_text(error)) + "\n");
    }

    port_map_.clear();
    QStringList labels;
    for (const serial::PortInfo& port : ports) {
        std::string label = port.device + " — " + port.description;
        labels << QString::fromStdString(label);
        port_map_.emplace_back(std::move(label), port.device);
    }
    int chosen = -1;
    for (std::size_t i = 0; i < port_map_.size() && remembered; ++i) {
        if (port_map_[i].second == *remembered) {
            chosen = static_cast<int>(i);
            break;
        }
    }
    if (chosen < 0 && port_map_.size() == 1) chosen = 0;
    {
        // Rebuilding the list passes through choices that are none of the user's; only the
        // outcome counts.
        const QSignalBlocker quiet(ui_.port_box);
        ui_.port_box->clear();
        ui_.port_box->addItems(labels);
        ui_.port_box->setCurrentIndex(chosen);
    }
    port_chosen();

    if (port_map_.empty()) ui_.state_line->setText(qtext(texts::NO_PORTS));

    // A board whose bridge has no driver gives no port: the log says which driver is missing
    // (the operation itself gives nothing when the system cannot tell).
    if (operations_.driver_advice) {
        if (auto advice = operations_.driver_advice()) append_log(QString::fromStdString(*advice) + "\n");
    }
}

void App::port_chosen() {
    std::optional<std::string> device;
    const int index = ui_.port_box->currentIndex();
    if (index >= 0 && static_cast<std::size_t>(index) < port_map_.size()) device = port_map_[index].second;
    if (device == chosen_device_) return;
    chosen_device_ = device;
    ui_.device_line->setText(qtext(texts::DEVICE_INITIAL));
    ui_.replace_box->setChecked(false);
}

std::optional<std::string> App::selected_port() {
    const std::string label = ui_.port_box->currentText().toStdString();
    if (!label.empty()) {
        for (const auto& [known, device] : port_map_) {
            if (known == label) return device;
        }
    }
    show_error(root_, qtext(texts::NO_PORT_TITLE), qtext(texts::NO_PORT));
    return std::nullopt;
}

void App::render_secrets() {
    ui_.copy_button->setEnabled(!credentials_.empty());
    if (credentials_.empty()) {
        ui_.access_text->setText(qtext(texts::DEFAULT_ACCESS_HELP));
        return;
    }
    const bool show = ui_.show_box->isChecked();
    QStringList entries;
    for (const auto& [name, value] : credentials_) {
        const QString shown =
            (name == "ID" || show) ? QString::fromStdString(value) : qtext(texts::MASK);
        entries << QString::fromStdString(name) + ": " + shown;
    }
    ui_.access_text->setText(entries.join("   "));
}

void App::copy_secrets() {
    if (credentials_.empty()) return;
    QStringList lines;
    for (const auto& [name, value] : credentials_) {
        lines << QString::fromStdString(name) + ": " + QString::fromStdString(value);
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(lines.join("\n"));
    show_info(root_, qtext(texts::COPIED_TITLE), qtext(texts::COPIED));
}

}  // namespace lumivane
