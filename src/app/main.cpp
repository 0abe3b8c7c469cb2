// lumivane-installer: opens the installer window, or with --self-test checks the build.
#include <QApplication>

#include <iostream>

#include "app/command_line.h"
#include "base/command_line_arguments.h"
#include "app/parent_console/parent_console.h"
#include "app/operations.h"
#include "app/run_window.h"
#include "app/self_test.h"
#include "app/toolkit_language.h"

int main(int argc, char** argv) {
    using namespace lumivane;
    const ParsedCommandLine parsed = parse_command_line(command_line_arguments(argc, argv));
    // Only what is printed here needs the console the program was started from; the window
    // never joins it.
    if (!parsed.options || parsed.options->self_test) attach_parent_console();
    if (!parsed.options) {
        std::cout << parsed.standard_output << std::flush;
        std::cerr << parsed.standard_error << std::flush;
        return parsed.exit_status;
    }

    if (parsed.options->self_test) {
        prefer_offscreen_without_display();
        QApplication application(argc, argv);
        return run_self_test(default_operations(), parsed.options->report,
                             QCoreApplication::applicationDirPath().toStdU16String(),
                             has_standard_output() ? &std::cout : nullptr, std::cerr);
    }

    QApplication application(argc, argv);
    const bool translated = install_toolkit_translation(application);
    return run_window(application, default_operations(), true, translated);
}
