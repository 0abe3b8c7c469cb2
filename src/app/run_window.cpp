#include "app/run_window.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include "app/app.h"
#include "app/dialogs.h"
#include "app/end_process.h"
#include "app/window_texts.h"
#include "app/worker.h"

namespace lumivane {

int run_window(QApplication& application, Operations operations, bool check_updates,
               bool toolkit_translated) {
    QPointer<QWidget> root = new QWidget;
    root->setAttribute(Qt::WA_DeleteOnClose);
    auto* app = new App(root, std::move(operations), check_updates);  // owned by the window
    if (!toolkit_translated) app->append_log(qtext(texts::TOOLKIT_TRANSLATION_MISSING) + "\n");
    root->show();
    application.exec();
    delete root.data();

    if (running_workers() > 0) {
        // Only a download may still run here (the close rule refuses anything else). It is
        // abandoned where it stands: ending now, without running static destructors under its
        // feet, is what lets the process end promptly and cleanly.
        end_process_now(0);
    }
    return 0;
}

}  // namespace lumivane
