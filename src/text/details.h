#pragma once
// One form for a message and its technical detail, wherever they meet: the sentence for the
// user, a line break, then "Подробности: " and the detail.
#include <string>
#include <string_view>

namespace lumivane::text {

inline constexpr std::string_view DETAILS_LABEL = "Подробности: ";

inline std::string with_details(std::string_view sentence, std::string_view detail) {
    std::string text(sentence);
    if (detail.empty()) return text;
    text += '\n';
    text += DETAILS_LABEL;
    text += detail;
    return text;
}

}  // namespace lumivane::text
