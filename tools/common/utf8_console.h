#pragma once
// A tool's messages are Russian UTF-8 text.

namespace lumivane::tools {

// Lets a Windows console show the tool's UTF-8 output until the program ends; redirected
// output is unaffected. Nothing to do elsewhere.
void use_utf8_console();

}  // namespace lumivane::tools
