#pragma once
// A tool's messages are Russian UTF-8 text; a Windows console shows them in its output code page.

namespace lumivane::tools {

// Lets a Windows console show the tool's UTF-8 output until the program ends; redirected
// output is unaffected. Nothing to do elsewhere.
void use_utf8_console_code_page();

}  // namespace lumivane::tools
