#pragma once
#include "app/operations.h"

class QApplication;

namespace lumivane {

// Opens the installer window on `operations` and runs the main loop until the window is
// closed; returns the process's exit status.
int run_window(QApplication& application, Operations operations, bool check_updates = true);

}  // namespace lumivane
