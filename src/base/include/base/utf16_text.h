#pragma once
// Windows hands its texts over as UTF-16; the program's texts are UTF-8. The conversion is
// plain code, so it behaves the same wherever it is built and tested.
#include <string>
#include <string_view>

namespace lumivane {

// A lone surrogate (text that is not valid UTF-16) becomes U+FFFD, never a failure.
std::string utf8_from_utf16(std::u16string_view text);

}  // namespace lumivane
