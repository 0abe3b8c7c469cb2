// Programs outside Windows inherit their standard streams, console or not.
#include <fcntl.h>
#include <unistd.h>

#include "app/parent_console/parent_console.h"

namespace lumivane {

void attach_parent_console() {}

bool has_standard_output() { return fcntl(STDOUT_FILENO, F_GETFD) != -1; }

}  // namespace lumivane
