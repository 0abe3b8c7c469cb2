#pragma once
#include "app/operations.h"

class QApplication;

namespace lumivane {

// Opens the installer window on `operations` and runs the main loop until the window is
// closed; returns the process's exit status. Without `toolkit_translated` the log begins by
// saying that the toolkit's buttons will speak English, and what to do.
int run_window(QApplication& application, Operations operations, bool check_updates = true,
               bool toolkit_translated = true);

}  // namespace lumivane
