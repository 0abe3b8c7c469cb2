#pragma once
// One form for a message and its technical detail, wherever they meet: the sentence for the
// user, a line break, then "Подробности: " and the detail.
#include <string>
#include <string_view>

namespace lumivane::text {

inline constexpr std::string_view DETAILS_LABEL = "Подробности: ";

// A name, a path or a device's own words inside a Russian sentence: «…».
inline std::string quoted(std::string_view text) {
    std::string out = "«";
    out += text;
    out += "»";
    return out;
}

inline std::string with_details(std::string_view sentence, std::string_view detail) {
    std::string text(sentence);
    if (detail.empty()) return text;
    text += '\n';
    text += DETAILS_LABEL;
    text += detail;
    return text;
}

}  // namespace lumivane::text
