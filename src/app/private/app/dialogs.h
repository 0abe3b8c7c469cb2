#pragma once
// Modal dialogs of the window. Each is parented to the window, so it stays in front of it and
// blocks it until dismissed.
#include <QString>

#include <string>
#include <string_view>

class QWidget;

namespace lumivane {

inline QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void show_info(QWidget* parent, const QString& title, const QString& text);
void show_warning(QWidget* parent, const QString& title, const QString& text);
void show_error(QWidget* parent, const QString& title, const QString& text);
// OK/Cancel question; true only for OK (Cancel, Escape and closing the dialog give false).
bool ask_ok_cancel(QWidget* parent, const QString& title, const QString& text);

}  // namespace lumivane
