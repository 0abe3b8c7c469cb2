#include "core/firmware_console_text.h"

#include <array>
#include <cstdint>

namespace lumivane {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at `at`, or 0 with `bad` set to the number of bytes
// that form its maximal invalid part.
std::size_t sequence_length(std::string_view s, std::size_t at, std::size_t& bad) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = byte(at);
    if (c < 0x80) return 1;
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) { len = 3; lo = 0xA0; }
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) len = 3;
    else if (c == 0xED) { len = 3; hi = 0x9F; }
    else if (c == 0xF0) { len = 4; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) { len = 4; hi = 0x8F; }
    else {
        bad = 1;
        return 0;
    }
    std::size_t i = 1;
    for (; i < len && at + i < s.size(); ++i) {
        const unsigned char next = byte(at + i);
        const unsigned char low = i == 1 ? lo : 0x80, high = i == 1 ? hi : 0xBF;
        if (next < low || next > high) break;
    }
    if (i == len) return len;
    bad = i;
    return 0;
}

// Code point of the UTF-8 sequence [begin, end) that is known to be valid.
char32_t code_point(std::string_view s) {
    const auto b = [&](std::size_t i) { return char32_t(static_cast<unsigned char>(s[i])); };
    switch (s.size()) {
        case 1: return b(0);
        case 2: return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
        case 3: return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
        default: return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
    }
}

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool is_letter_or_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t bad = 0;
        const std::size_t len = sequence_length(bytes, at, bad);
        if (len) {
            out.append(bytes.substr(at, len));
            at += len;
        } else {
            out.append(REPLACEMENT);
            at += bad;
        }
    }
    return out;
}

std::string strip_ansi(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == '\x1b' && at + 1 < text.size() && text[at + 1] == '[') {
            std::size_t end = at + 2;
            while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == ';')) ++end;
            if (end < text.size() && ((text[end] >= 'A' && text[end] <= 'Z') || (text[end] >= 'a' && text[end] <= 'z'))) {
                at = end + 1;
                continue;
            }
        }
        out.push_back(text[at++]);
    }
    return out;
}

std::string_view trim_space(std::string_view text) {
    // Leading: decode forward; trailing: step back over continuation bytes.
    while (!text.empty()) {
        std::size_t len = 1;
        while (len < text.size() && len < 4 && is_continuation(text[len])) ++len;
        if (!is_space(code_point(text.substr(0, len)))) break;
        text.remove_prefix(len);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && is_continuation(text[start])) --start;
        if (!is_space(code_point(text.substr(start)))) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

std::string clean_console_line(std::string_view raw) {
    const std::string stripped = strip_ansi(decode_utf8_lossy(raw));
    return std::string(trim_space(stripped));
}

std::optional<std::pair<std::string, std::string>> credential_of(std::string_view line) {
    static constexpr std::array<std::string_view, 5> keys{"ID", "AP", "Network", "Web", "OTA"};
    for (std::string_view key : keys) {
        if (line.size() <= key.size() + 2 || line.substr(0, key.size()) != key ||
            line.substr(key.size(), 2) != ": ")
            continue;
        const std::string_view value = line.substr(key.size() + 2);
        for (char c : value)
            if (!is_letter_or_digit(c)) return std::nullopt;
        return std::pair{std::string(key), std::string(value)};
    }
    return std::nullopt;
}

}  // namespace lumivane
