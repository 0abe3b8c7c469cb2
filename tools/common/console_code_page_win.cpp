#include <windows.h>

#include <cstdlib>

#include "common/console_code_page.h"

namespace lumivane::tools {
namespace {

UINT console_code_page_before = 0;

void restore_console_code_page() { SetConsoleOutputCP(console_code_page_before); }

}  // namespace

void use_utf8_console_code_page() {
    // The code page belongs to the console, which outlives this program: give it back.
    console_code_page_before = GetConsoleOutputCP();
    if (console_code_page_before != 0 && console_code_page_before != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
        std::atexit(restore_console_code_page);
}

}  // namespace lumivane::tools
