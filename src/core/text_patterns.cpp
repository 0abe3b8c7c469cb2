#include "core/text_patterns.h"

#include <algorithm>

namespace lumivane {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ident_char(char c) { return is_alnum(c) || c == '.' || c == '-'; }

// Consumes one or more digits; false when there is none.
bool take_digits(std::string_view& text) {
    std::size_t n = 0;
    while (n < text.size() && is_digit(text[n])) ++n;
    text.remove_prefix(n);
    return n > 0;
}

bool take_char(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
}

}  // namespace

bool is_safe_file_name(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return is_alnum(c) || c == '_' || c == '.' || c == '-'; });
}

bool is_release_version(std::string_view text) {
    if (!take_digits(text) || !take_char(text, '.') || !take_digits(text) || !take_char(text, '.') ||
        !take_digits(text))
        return false;
    // The pre-release part may hold '+'-free identifier characters; the build part follows '+'.
    if (take_char(text, '-')) {
        const std::size_t plus = text.find('+');
        const std::string_view pre = text.substr(0, plus);
        if (pre.empty() || !std::all_of(pre.begin(), pre.end(), is_ident_char)) return false;
        text.remove_prefix(pre.size());
    }
    if (take_char(text, '+')) {
        return !text.empty() && std::all_of(text.begin(), text.end(), is_ident_char);
    }
    return text.empty();
}

bool is_lower_hex_sha256(std::string_view text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); });
}

}  // namespace lumivane
