#pragma once
// A QApplication on the offscreen platform for the test process, and a watcher that answers
// the window's modal dialogs the way a user would, recording what each one showed.
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace lumivane::testing {

void ensure_application();

// Processes events until `condition` holds or `milliseconds` pass; returns the condition.
bool wait_until(const std::function<bool()>& condition, int milliseconds = 5000);

QString q(const std::string& text);

// A path as Qt takes it, with all its letters: a narrow string() would pass Cyrillic ones
// through the ANSI code page on Windows and lose them.
QString qpath(const std::filesystem::path& path);

// Sets an environment variable of this process to a text with any letters (qputenv goes
// through the ANSI code page on Windows).
void set_environment(const char* name, const QString& value);

struct SeenDialog {
    bool file_dialog = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QStringList buttons;       // standard buttons, by their role names: "Ok", "Cancel"
    QStringList button_texts;  // what those buttons say, in the same order
    QString default_suffix;
    QStringList name_filters;
};

enum class Answer { Ok, Cancel, Dismiss };

class DialogWatcher : public QObject {
public:
    DialogWatcher();

    // Answers for the coming message boxes, in order; without one, a box gets Ok.
    void answer(Answer answer) { answers_.push_back(answer); }
    // Answers for the coming save dialogs: a path to type in, or an empty one to cancel.
    void save_as(const QString& path) { save_paths_.push_back(path); }
    // Runs when a dialog appears, before it is answered (the pump is held meanwhile).
    void on_dialog(std::function<void(const SeenDialog&)> callback) { on_dialog_ = std::move(callback); }

    const std::vector<SeenDialog>& seen() const { return seen_; }
    void clear() { seen_.clear(); }

private:
    void poll();

    QTimer timer_;
    std::deque<Answer> answers_;
    std::deque<QString> save_paths_;
    std::vector<SeenDialog> seen_;
    std::function<void(const SeenDialog&)> on_dialog_;
};

std::string read_file(const std::filesystem::path& path);

// The line end that text mode writes into files and the standard streams.
#ifdef _WIN32
inline const std::string EOL = "\r\n";
#else
inline const std::string EOL = "\n";
#endif

}  // namespace lumivane::testing
