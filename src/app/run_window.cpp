#include "app/run_window.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

#include "app/app.h"
#include "app/worker.h"

namespace lumivane {

int run_window(QApplication& application, Operations operations, bool check_updates) {
    QPointer<QWidget> root = new QWidget;
    root->setAttribute(Qt::WA_DeleteOnClose);
    new App(root, std::move(operations), check_updates);  // owned by the window
    root->show();
    application.exec();
    delete root.data();

    if (running_workers() > 0) {
        // Only a download may still run here (the close rule refuses anything else). It is
        // abandoned where it stands: ending now, without running static destructors under its
        // feet, is what lets the process end promptly and cleanly.
        std::fflush(nullptr);
        std::quick_exit(0);
    }
    return 0;
}

}  // namespace lumivane
