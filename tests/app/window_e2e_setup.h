#pragma once
// The window as the end-to-end runs open it, on Linux and under Wine alike: on the given
// operations, with the release check at start-up, and the questions those runs ask of it.
// Qt Widgets only, so that the Windows run needs no more than the package's DLLs.
#include <QComboBox>
#include <QPlainTextEdit>
#include <QString>
#include <QWidget>

#include <memory>
#include <utility>
#include <vector>

#include "app/app.h"

namespace lumivane::testing {

class EndToEndWindow {
public:
    explicit EndToEndWindow(Operations operations)
        : root(std::make_unique<QWidget>()),
          app(new App(root.get(), std::move(operations), /*check_updates=*/true)) {}

    // No task runs and every event has been applied.
    bool idle() const { return !app->busy() && app->pending_events() == 0; }
    // The release check has left a verified release ready to install.
    bool release_ready() const { return app->online_ready() && idle(); }
    QString log() const { return app->widgets().log->toPlainText(); }
    // The chooser's entry for `port` ("PORT — description"), or -1.
    int index_of(const QString& port) const {
        return app->widgets().port_box->findText(port + " — ", Qt::MatchStartsWith);
    }

    std::unique_ptr<QWidget> root;
    App* app;  // owned by root
};

// The titles of the dialogs seen, in the order they opened.
template <class Seen>
std::vector<QString> titles(const std::vector<Seen>& seen) {
    std::vector<QString> out;
    for (const Seen& dialog : seen) out.push_back(dialog.title);
    return out;
}

}  // namespace lumivane::testing
