#include "common/console_code_page.h"

namespace lumivane::tools {

void use_utf8_console_code_page() {}

}  // namespace lumivane::tools
