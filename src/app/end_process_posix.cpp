// quick_exit ends the process with _Exit: the system reclaims everything, nothing of the
// program runs any more.
#include "app/end_process.h"

#include <cstdio>
#include <cstdlib>

namespace lumivane {

void end_process_now(int status) {
    std::fflush(nullptr);
    std::quick_exit(status);
}

}  // namespace lumivane
