#include "app/dialogs.h"

#include <QMessageBox>

namespace lumivane {
namespace {

int show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
             QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button) {
    QMessageBox box(icon, title, text, buttons, parent);
    // Failure messages come from files, the network and the module: never read them as markup.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(default_button);
    return box.exec();
}

}  // namespace

void show_info(QWidget* parent, const QString& title, const QString& text) {
    show_box(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void show_warning(QWidget* parent, const QString& title, const QString& text) {
    show_box(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void show_error(QWidget* parent, const QString& title, const QString& text) {
    show_box(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool ask_ok_cancel(QWidget* parent, const QString& title, const QString& text) {
    return show_box(parent, QMessageBox::Question, title, text,
                    QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok) == QMessageBox::Ok;
}

}  // namespace lumivane
