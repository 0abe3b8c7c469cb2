#pragma once
// A failed WinHTTP call as the log shows it: the call, its code, and what the code means, so
// that a certificate, a proxy and a name lookup can be told apart. WinHTTP's codes that the
// transport and the proxy lookup meet have Russian words of ours (the system's table has
// them in the display language only, and not everywhere); every other code the system's text.
#ifdef _WIN32
#include "base/wide_text_win.h"

#include <optional>
#include <string>

namespace lumivane {

// "WinHttpSendRequest, код 12007: имя сервера не найдено (DNS)".
std::string winhttp_fault(const char* call, DWORD code);

// Our words for one of WinHTTP's codes; none for a code without them.
std::optional<std::string> winhttp_code_words(DWORD code);

}  // namespace lumivane
#endif
