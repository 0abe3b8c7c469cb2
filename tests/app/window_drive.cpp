// lumivane-window-drive: the installer window on the program's own operations, exactly as
// lumivane-installer opens it, driven through one installation the way a user clicks it, for
// runs nobody watches (scripts/demo --unattended). It prints the window's log as it grows,
// each dialog as it comes, and at the end one line that says how the installation ended.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/dialogs.h"
#include "app/operations.h"
#include "app/toolkit_language.h"
#include "app/window_texts.h"
#include "common/option_reader.h"
#include "base/path_text.h"
#include "qt_support.h"

namespace {

using namespace lumivane;

// Printed for -h or --help by OptionReader; it also states the exit-status contract the script
// relies on.
const char* const USAGE =
    "usage: lumivane-window-drive [--port DEVICE] [--permit] [--wait-for FILE] [--minutes N]\n"
    "\n"
    "Opens the installer window on the program's own operations, as lumivane-installer does\n"
    "(a dev build downloads from its local release site), on Qt's offscreen platform unless\n"
    "QT_QPA_PLATFORM names another, and does what a user does for one installation: waits for\n"
    "the release check at start-up, chooses the port, ticks the permission to replace the\n"
    "firmware when asked to, clicks \"3. Установить ESP32 Lumivane\", accepts the question and\n"
    "waits for the end, answering every dialog with OK. It prints the log as it grows and each\n"
    "dialog, then one line: \"outcome: installed\", \"outcome: not confirmed\", \"outcome: error\"\n"
    "or \"outcome: update error\", followed by the last dialog's text. scripts/demo --unattended\n"
    "runs it against the demo's release site and virtual module.\n"
    "\n"
    "  --port DEVICE   the port to choose (by default the one the window chooses itself, which\n"
    "                  it does when exactly one port is listed)\n"
    "  --permit        tick \"Разрешаю заменить существующую прошивку\" after choosing the port\n"
    "  --wait-for FILE click only once FILE exists: the sign of another program that what the\n"
    "                  installation is to meet is ready (the demo's site that rolls back)\n"
    "  --minutes N     give up after N minutes (default 15)\n"
    "  -h, --help      this text\n"
    "\n"
    "Exit status 0 once the installation has ended, whatever its outcome; 1 when it could not\n"
    "be run to an end (no release, no port, or the time ran out).\n";

// Converts a Qt string to a std::string for the give-up messages.
std::string text_of(const QString& text) { return text.toStdString(); }

}  // namespace

// Reads the options, starts Qt, waits for the release check, picks the port, optionally ticks the
// permission, optionally waits for the sign file, clicks install, waits for the end, then maps the
// last new dialog's title to an outcome line.
int main(int argc, char** argv) {
    std::string port;
    std::string wait_for;
    bool permit = false;
    unsigned minutes = 15;
    tools::OptionReader reader("lumivane-window-drive", USAGE);
    reader.text("--port", port)
        .flag("--permit", permit)
        .text("--wait-for", wait_for)
        .number("--minutes", minutes, 1u, 24u * 60u);
    // A status is returned when the process should end now, for help or a bad option, before Qt is
    // ever started.
    if (const auto status = reader.read(argc, argv)) return *status;
    // Set before QApplication is constructed, since the platform plugin is chosen then; a
    // QT_QPA_PLATFORM given by the caller is left as it is.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    install_toolkit_translation(application);
    testing::DialogWatcher dialogs;  // answers every dialog with OK, as the user does here

    QWidget root;
    auto* app = new App(&root, default_operations(), /*check_updates=*/true);
    const App::Widgets& ui = app->widgets();
    // A run counts as ended only when no task is busy and no queued event remains, so effects
    // still waiting in the queue are applied before anything is read.
    const auto idle = [app] { return !app->busy() && app->pending_events() == 0; };

    // The log as it grows, and each dialog once.
    qsizetype printed = 0;
    // Index of the next dialog to print, so that each one seen is printed exactly once.
    std::size_t dialogs_printed = 0;
    // Prints only the part of the log past what was already printed, ends the output with a
    // newline, then any new dialogs, and flushes so a watching script sees each piece as it
    // happens.
    const auto print_news = [&] {
        const QString log = ui.log->toPlainText();
        if (log.size() > printed) {
            std::fputs(qPrintable(log.mid(printed)), stdout);
            if (!log.endsWith('\n')) std::fputc('\n', stdout);
            printed = log.size() + (log.endsWith('\n') ? 0 : 1);
        }
        for (; dialogs_printed < dialogs.seen().size(); ++dialogs_printed) {
            const auto& dialog = dialogs.seen()[dialogs_printed];
            std::printf("[dialog] %s: %s\n", qPrintable(dialog.title), qPrintable(dialog.text));
        }
        std::fflush(stdout);
    };
    // Polls every 250 ms while the Qt loop runs inside the waits below.
    QTimer printer;
    QObject::connect(&printer, &QTimer::timeout, print_news);
    printer.start(250);
    // Flushes any unprinted log and dialogs first, so the reason on stderr follows everything that
    // led to it; the 1 it returns becomes the exit status.
    const auto give_up = [&](const std::string& why) {
        print_news();
        std::fprintf(stderr, "lumivane-window-drive: %s\n", why.c_str());
        return 1;
    };

    // Up to five minutes for the start-up release check to leave a release ready.
    if (!testing::wait_until([&] { return app->online_ready() && idle(); }, 5 * 60 * 1000))
        return give_up("no release ready after the check at start-up");
    if (!port.empty()) {
        // Entries read "PORT — description"; matching the port plus the separator as a prefix
        // keeps COM1 from matching COM10.
        const int index = ui.port_box->findText(QString::fromStdString(port + " — "), Qt::MatchStartsWith);
        if (index < 0) return give_up("the port " + port + " is not listed");
        ui.port_box->setCurrentIndex(index);
    }
    // No entry is current when the window chose none itself, for example with zero or several
    // ports listed and no --port given.
    if (ui.port_box->currentIndex() < 0) {
        std::string listed;
        for (int i = 0; i < ui.port_box->count(); ++i) listed += "\n  " + text_of(ui.port_box->itemText(i));
        return give_up("no port chosen; name one with --port DEVICE; listed:" + (listed.empty() ? " none" : listed));
    }
    std::printf("[window] port: %s\n", qPrintable(ui.port_box->currentText()));
    if (permit) {
        ui.replace_box->setChecked(true);
        std::printf("[window] ticked: %s\n", qPrintable(ui.replace_box->text()));
    }
    std::fflush(stdout);

    if (!wait_for.empty()) {
        const std::filesystem::path sign = utf8_path(wait_for);
        // Polls for the file for up to five minutes; it only gates the click and is not read.
        if (!testing::wait_until([&] { return std::filesystem::exists(sign); }, 5 * 60 * 1000))
            return give_up(wait_for + " did not appear");
    }

    // Only dialogs opened after the click count towards the outcome, so a dialog from start-up is
    // never taken for the closing one.
    const std::size_t dialogs_before = dialogs.seen().size();
    ui.install_button->click();
    // At the 1440-minute maximum this is 86,400,000 ms, well inside int.
    if (!testing::wait_until(idle, static_cast<int>(minutes) * 60 * 1000))
        return give_up("the installation did not end within " + std::to_string(minutes) + " minutes");
    print_news();

    std::string outcome = "outcome: ";
    const std::vector<testing::SeenDialog>& seen = dialogs.seen();
    // With no new dialog the empty title matches none of the titles below, which ends in give_up.
    const QString last = seen.size() > dialogs_before ? seen.back().title : QString();
    if (last == qtext(texts::INSTALLED_TITLE))
        outcome += "installed";
    else if (last == qtext(texts::NOT_CONFIRMED_TITLE))
        outcome += "not confirmed";
    else if (last == qtext(texts::UPDATE_ERROR_TITLE))
        outcome += "update error";
    else if (last == qtext(texts::ERROR_TITLE))
        outcome += "error";
    else
        return give_up("the installation ended without its closing dialog");
    // The outcome line is followed by the closing dialog's text; the exit status is 0 whichever
    // outcome it was.
    std::printf("%s\n%s\n", outcome.c_str(), qPrintable(seen.back().text));
    std::fflush(stdout);
    return 0;
}
