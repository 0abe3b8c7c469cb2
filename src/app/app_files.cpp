// Saving the log to a file and the help dialog.
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QStringList>

#include "app/app.h"
#include "app/data_dir.h"
#include "app/dialogs.h"
#include "app/file_list_texts.h"
#include "app/help_text.h"
#include "app/window_texts.h"

namespace lumivane {

void App::save_log() {
    QFileDialog dialog(root_, qtext(texts::SAVE_TITLE));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix("txt");
    dialog.setNameFilter(qtext(texts::SAVE_FILTER));
    // Where the system has a save dialog of its own (Windows) the user gets it, with the places
    // and habits the user knows. Elsewhere the toolkit draws its own: its buttons come from its
    // Russian translation and its file list from this model (a system dialog ignores the model).
    dialog.setProxyModel(new FileListTexts(&dialog));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const QString path = dialog.selectedFiles().constFirst();

    // Text mode turns each line break into the platform's line separator.
    const QByteArray bytes = ui_.log->toPlainText().toUtf8();
    QFile file(path);
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
    written = written && file.write(bytes) == bytes.size();
    written = written && file.flush();
    if (!written) {
        const QString reason = file.errorString();
        file.close();
        show_error(root_, qtext(texts::SAVE_FAILED_TITLE), reason);
        return;
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        show_error(root_, qtext(texts::SAVE_FAILED_TITLE), file.errorString());
    }
}

void App::help() {
    const QString backups =
        QDir::toNativeSeparators(QString::fromStdU16String((data_dir() / "backups").u16string()));
    show_info(root_, qtext(texts::HELP_TITLE), help_text(backups));
}

}  // namespace lumivane
