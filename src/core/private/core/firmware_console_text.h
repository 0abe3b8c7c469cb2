#pragma once
// Turning the raw bytes of the firmware's serial console into clean text lines.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lumivane {

// UTF-8 with every invalid sequence (its maximal invalid part) replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);
// Removes every ESC '[' [0-9;]* letter sequence.
std::string strip_ansi(std::string_view text);
// Trims white space, Unicode spaces and carriage returns included, at both ends.
std::string_view trim_space(std::string_view text);
// Decode, strip and trim: the cleaned line.
std::string clean_console_line(std::string_view raw);

// "(ID|AP|Network|Web|OTA): ([A-Za-z0-9]+)" as a whole: the key and the value.
std::optional<std::pair<std::string, std::string>> credential_of(std::string_view line);

}  // namespace lumivane
