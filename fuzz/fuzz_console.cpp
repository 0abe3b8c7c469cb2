// Console line cleaning and credential matching, each step checked against a plain
// statement of its rule: the regular expressions themselves where the rule is one, and the
// Unicode white-space list for trimming.
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include "core/firmware_console_text.h"

namespace {

using namespace lumivane;

// Well-formed UTF-8 as the Unicode standard's table of byte sequences states it.
bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
        const unsigned char c = b(i);
        std::size_t n;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c <= 0x7F) n = 1;
        else if (c >= 0xC2 && c <= 0xDF) n = 2;
        else if (c == 0xE0) { n = 3; lo = 0xA0; }
        else if (c == 0xED) { n = 3; hi = 0x9F; }
        else if (c >= 0xE1 && c <= 0xEF) n = 3;
        else if (c == 0xF0) { n = 4; lo = 0x90; }
        else if (c == 0xF4) { n = 4; hi = 0x8F; }
        else if (c >= 0xF1 && c <= 0xF3) n = 4;
        else return false;
        if (i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            const unsigned char low = k == 1 ? lo : 0x80, high = k == 1 ? hi : 0xBF;
            if (b(i + k) < low || b(i + k) > high) return false;
        }
        i += n;
    }
    return true;
}

// The code points of valid UTF-8.
std::u32string code_points(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t value = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
        for (std::size_t k = 1; k < n; ++k) value = value << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(value);
        i += n;
    }
    return out;
}

// The characters that Unicode (and so a str.strip() of the console's text) counts as white space.
bool is_white_space(char32_t c) {
    static const std::u32string list = U"\t\n\v\f\r\x1c\x1d\x1e\x1f \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004"
                                       U"\u2005\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000";
    return list.find(c) != std::u32string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);

    // 1. Decoding: valid UTF-8 out; valid input unchanged; each bad byte costs at most one
    //    replacement character.
    const std::string decoded = decode_utf8_lossy(raw);
    if (!is_valid_utf8(decoded) || decoded.size() > 3 * raw.size()) __builtin_trap();
    if (is_valid_utf8(raw) && decoded != raw) __builtin_trap();

    // 2. Escape sequences: exactly what the regular expression removes.
    static const std::regex ansi("\x1b\\[[0-9;]*[A-Za-z]");
    const std::string stripped = strip_ansi(decoded);
    if (stripped != std::regex_replace(decoded, ansi, "")) __builtin_trap();

    // 3. Trimming: white space off both ends, nothing else.
    const std::string_view trimmed = trim_space(stripped);
    std::u32string points = code_points(stripped);
    std::size_t first = 0, last = points.size();
    while (first < last && is_white_space(points[first])) ++first;
    while (last > first && is_white_space(points[last - 1])) --last;
    if (code_points(trimmed) != points.substr(first, last - first)) __builtin_trap();
    if (clean_console_line(raw) != trimmed) __builtin_trap();

    // 4. Credential lines: the whole cleaned line matches the pattern.
    static const std::regex credential("(ID|AP|Network|Web|OTA): ([A-Za-z0-9]+)");
    const std::string line(trimmed);
    std::smatch match;
    const bool matches = std::regex_match(line, match, credential);
    const auto found = credential_of(line);
    if (matches != found.has_value()) __builtin_trap();
    if (found && (found->first != match[1].str() || found->second != match[2].str())) __builtin_trap();
    return 0;
}
