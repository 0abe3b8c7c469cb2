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
    // The toolkit's own dialog, not the system's: the system's speaks the system's language
    // (English buttons and columns around a Russian title on an English system), the
    // toolkit's takes its texts from its Russian translation.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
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
