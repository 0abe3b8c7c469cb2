#ifndef _WIN32
#include "common/utf8_console.h"

namespace lumivane::tools {

void use_utf8_console() {}

}  // namespace lumivane::tools
#endif
