/*
 * Gives the test process a single QApplication on the offscreen platform, along with helpers to
 * wait, convert paths, set environment variables and read files. It also provides the
 * DialogWatcher that answers modal dialogs. The watcher polls on a 5 ms timer for the active modal
 * widget and marks it with a watcher_seen property so it is handled once. It then records a
 * SeenDialog, calls the test's callback, and answers from the queued answers or save paths on a
 * zero-delay timer. Message boxes and file dialogs are answered; any other modal widget is left
 * alone.
 */
#include "qt_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include "app/toolkit_language.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace lumivane::testing {

void ensure_application() {
    // Returns at once when an application exists, so every fixture may call it; the platform
    // variable only takes effect if set before the first QApplication is built.
    if (QApplication::instance()) return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps references to argc and argv, so they are static and outlive this call.
    static int argc = 1;
    static char name[] = "window-tests";
    static char* argv[] = {name, nullptr};
    auto* application = new QApplication(argc, argv);  // lives as long as the test process
    // As the installer itself does: the toolkit's own texts in Russian.
    install_toolkit_translation(*application);
}

bool wait_until(const std::function<bool()>& condition, int milliseconds) {
    return QTest::qWaitFor(condition, milliseconds);
}

QString q(const std::string& text) { return QString::fromStdString(text); }

QString qpath(const std::filesystem::path& path) { return QString::fromStdU16String(path.u16string()); }

void set_environment(const char* name, const QString& value) {
#ifdef _WIN32
    _wputenv_s(QString::fromLatin1(name).toStdWString().c_str(), value.toStdWString().c_str());
#else
    qputenv(name, value.toUtf8());
#endif
}

DialogWatcher::DialogWatcher() {
    ensure_application();
    timer_.setInterval(5);
    // A timer rather than a signal: a modal dialog runs its own nested event loop, which still
    // fires this timer.
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
    timer_.start();
}

void DialogWatcher::poll() {
    QWidget* modal = QApplication::activeModalWidget();
    // The property stays on the widget, so a dialog still open at the next tick is neither
    // recorded nor answered twice.
    if (!modal || modal->property("watcher_seen").toBool()) return;
    modal->setProperty("watcher_seen", true);

    SeenDialog seen;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        seen.icon = box->icon();
        seen.title = box->windowTitle();
        seen.text = box->text();
        // Only Ok and Cancel are recorded, in that order; a Yes/No box records no buttons, though
        // it is still answered.
        for (const auto& [button, role] : {std::pair{QMessageBox::Ok, "Ok"}, std::pair{QMessageBox::Cancel, "Cancel"}}) {
            if (QAbstractButton* shown = box->button(button)) {
                seen.buttons << role;
                seen.button_texts << shown->text();
            }
        }
        seen_.push_back(seen);
        if (on_dialog_) on_dialog_(seen);
        // An empty queue means Ok; each answer is consumed by one box.
        const Answer answer = answers_.empty() ? Answer::Ok : answers_.front();
        if (!answers_.empty()) answers_.pop_front();
        // The toolkit's own questions (a file that exists) say Yes/No instead of OK/Cancel.
        QAbstractButton* ok = box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)
                                                           : box->button(QMessageBox::Yes);
        QAbstractButton* cancel = box->button(QMessageBox::Cancel) ? box->button(QMessageBox::Cancel)
                                                                   : box->button(QMessageBox::No);
        // Dismiss, or a box lacking the wanted button, leaves chosen null, and the box is then
        // closed instead of clicked.
        QAbstractButton* chosen = answer == Answer::Ok ? ok : answer == Answer::Cancel ? cancel : nullptr;
        // Answered after this poll returns: an answer may open the next dialog, which must find
        // the watcher's timer free to run again.
        QPointer<QMessageBox> target(box);
        QPointer<QAbstractButton> button(chosen);
        // The QPointers turn into null if the box or button is deleted before this deferred answer
        // runs, and then nothing is clicked.
        QTimer::singleShot(0, this, [target, button] {
            if (button) {
                button->click();
            } else if (target) {
                target->close();
            }
        });
    } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
        seen.file_dialog = true;
        seen.title = dialog->windowTitle();
        seen.default_suffix = dialog->defaultSuffix();
        seen.name_filters = dialog->nameFilters();
        seen_.push_back(seen);
        if (on_dialog_) on_dialog_(seen);
        // An empty queue, like a queued empty path, cancels the dialog through reject.
        const QString path = save_paths_.empty() ? QString() : save_paths_.front();
        if (!save_paths_.empty()) save_paths_.pop_front();
        QPointer<QFileDialog> target(dialog);
        QTimer::singleShot(0, this, [target, path] {
            if (!target) return;
            if (path.isEmpty()) {
                target->reject();
            } else {
                // As a user does: type the whole path into the name field.
                if (auto* name = target->findChild<QLineEdit*>("fileNameEdit")) {
                    name->setText(path);
                } else {
                    target->selectFile(path);
                }
                static_cast<QDialog*>(target.data())->accept();  // QFileDialog::accept, as Save does
            }
        });
    }
}

std::string read_file(const std::filesystem::path& path) {
    // Binary mode, so the bytes come back unchanged, including any "\r\n" line ends written in
    // text mode.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace lumivane::testing

// Under LeakSanitizer: fontconfig keeps a cache for the life of the process, by design.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
