#include "base/json_faults.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/counts.h"
#include "base/details.h"

namespace lumivane {
namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The longest excerpt of the document shown, in characters.
constexpr std::size_t EXCERPT_CHARACTERS = 30;

// At most the last EXCERPT_CHARACTERS characters of `excerpt`, never starting inside one.
std::string shortened(const std::string& excerpt) {
    std::size_t characters = 0, start = excerpt.size();
    while (start > 0 && characters < EXCERPT_CHARACTERS) {
        --start;
        if (!is_continuation(excerpt[start])) ++characters;
    }
    while (start < excerpt.size() && is_continuation(excerpt[start])) ++start;
    return (start > 0 ? "…" : "") + excerpt.substr(start);
}

// The text or number the parser was reading: it starts each of them afresh, so `token` holds
// that token alone. The parser stops at the first byte it cannot take, which may open a
// character of two to four bytes; the rest of that character comes from the document.
std::string token_excerpt(std::string_view token, std::string_view text, std::size_t position) {
    std::string excerpt(token);
    for (std::size_t i = position; i < text.size() && i < position + 3 && is_continuation(text[i]); ++i)
        excerpt += text[i];
    return shortened(excerpt);
}

// A word where a value belongs (the parser does not start those afresh, so it is taken from
// the document): from the last blank or bracket before byte `at` through the whole character
// at `at`, or through the end of the text.
std::string word_excerpt(std::string_view text, std::size_t at) {
    at = std::min(at, text.size());  // a word cut by the end of the text ends there
    std::size_t end = std::min(at + 1, text.size());
    while (end < text.size() && is_continuation(text[end])) ++end;
    std::size_t start = at;
    while (start > 0 && std::string_view(" \t\r\n{}[],:").find(text[start - 1]) == std::string_view::npos) --start;
    return shortened(std::string(text.substr(start, end - start)));
}

using text::quoted;

// The parser's token names, as the reader knows them.
std::string token_words(std::string_view token) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> names{{
        {"true literal", "слово true"},
        {"false literal", "слово false"},
        {"null literal", "слово null"},
        {"string literal", "текст"},
        {"number literal", "число"},
        {"'['", "«[»"},
        {"'{'", "«{»"},
        {"']'", "«]»"},
        {"'}'", "«}»"},
        {"':'", "«:»"},
        {"','", "«,»"},
        {"end of input", "конец документа"},
        {"'[', '{', or a literal", "значение"},
        {"<parse error>", "неверный элемент"},
    }};
    for (const auto& [name, words] : names)
        if (token == name) return std::string(words);
    return "неизвестный элемент";
}

// What the parser wanted in a given place: a member name in an object, the comma or the
// closing bracket after an element.
std::string expected_words(std::string_view expected, std::string_view context) {
    if (context == "object key" && expected == "string literal") return "ключ в кавычках";
    if (context == "array" && expected == "']'") return "«,» или «]»";
    if (context == "object" && expected == "'}'") return "«,» или «}»";
    return token_words(expected);
}

// A token the parser did not expect here.
std::string unexpected(std::string_view token, std::string_view expected, std::string_view context,
                       const std::string& excerpt) {
    std::string found = token_words(token);
    if (token == "string literal" || token == "number literal") found += " " + quoted(excerpt);
    if (token == "end of input")
        return "неожиданный конец документа" + (expected.empty() ? "" : ", ожидается " + expected_words(expected, context));
    if (expected == "end of input") return "после конца значения стоит ещё " + found;
    if (expected.empty()) return "неожиданный элемент: " + found;
    return "ожидается " + expected_words(expected, context) + ", а стоит " + found;
}

// The lexer's own complaints about a token it could not read.
std::string unreadable(std::string_view complaint, const std::string& excerpt, const std::string& word) {
    auto starts = [&](std::string_view prefix) { return complaint.substr(0, prefix.size()) == prefix; };
    if (starts("invalid literal")) return "неверное значение " + quoted(word);
    if (starts("invalid string: missing closing quote")) return "текст не закрыт кавычкой: " + quoted(excerpt);
    if (starts("invalid string: control character ")) {
        // "... control character U+000A (LF) must be escaped ...": the code point is ours to show.
        const std::size_t code = complaint.find("U+");
        const std::string point = code == std::string_view::npos ? "" : " " + std::string(complaint.substr(code, 6));
        return "в тексте управляющий символ" + point + " без экранирования";
    }
    if (starts("invalid string: '\\u' must be followed by 4 hex digits"))
        return "после \\u нужны четыре шестнадцатеричные цифры: " + quoted(excerpt);
    if (starts("invalid string: surrogate U+D800..U+DBFF"))
        return "после старшей половины суррогатной пары (U+D800–U+DBFF) нет младшей (U+DC00–U+DFFF)";
    if (starts("invalid string: surrogate U+DC00..U+DFFF"))
        return "младшая половина суррогатной пары (U+DC00–U+DFFF) без старшей (U+D800–U+DBFF)";
    if (starts("invalid string: forbidden character after backslash"))
        return "недопустимый символ после обратной косой черты: " + quoted(excerpt);
    if (starts("invalid string: ill-formed UTF-8 byte")) return "неверный байт UTF-8 в тексте";
    if (starts("invalid number; expected digit after '-'")) return "неверное число " + quoted(excerpt) + ": после «-» нужна цифра";
    if (starts("invalid number; expected digit after '.'")) return "неверное число " + quoted(excerpt) + ": после точки нужна цифра";
    if (starts("invalid number; expected '+', '-', or digit after exponent"))
        return "неверное число " + quoted(excerpt) + ": после e нужен знак или цифра";
    if (starts("invalid number; expected digit after exponent sign"))
        return "неверное число " + quoted(excerpt) + ": после знака порядка нужна цифра";
    if (starts("invalid BOM")) return "неверная метка порядка байтов (BOM)";
    if (starts("invalid comment")) return "комментарии в JSON не допускаются";
    return "неверный элемент " + quoted(word);
}

// The parser's syntax message without its position, which we count ourselves:
// "syntax error while parsing {context} - {complaint}; last read: '{token}'; expected {name}"
// or "... - unexpected {token name}; expected {name}".
std::string syntax_words(std::string_view message, const std::string& excerpt, const std::string& word) {
    static constexpr std::string_view WHILE = "syntax error while parsing ", DASH = " - ", LAST_READ = "; last read: '",
                                      EXPECTED = "; expected ", UNEXPECTED = "unexpected ";
    std::string_view context;
    if (message.substr(0, WHILE.size()) == WHILE) {
        const std::size_t dash = message.find(DASH, WHILE.size());
        if (dash == std::string_view::npos) return "синтаксическая ошибка";
        context = message.substr(WHILE.size(), dash - WHILE.size());
        message.remove_prefix(dash + DASH.size());
    } else if (const std::size_t dash = message.find("- "); dash != std::string_view::npos) {
        message.remove_prefix(dash + 2);
    }
    // A token the lexer could not read: its complaint comes before what it had read (and may
    // itself say "expected").
    if (const std::size_t at = message.find(LAST_READ); at != std::string_view::npos)
        return unreadable(message.substr(0, at), excerpt, word);
    std::string_view expected;
    if (const std::size_t at = message.rfind(EXPECTED); at != std::string_view::npos) {
        expected = message.substr(at + EXPECTED.size());
        message = message.substr(0, at);
    }
    if (message.substr(0, UNEXPECTED.size()) == UNEXPECTED)
        return unexpected(message.substr(UNEXPECTED.size()), expected, context, excerpt);
    return unreadable(message, excerpt, word);
}

std::string at_place(std::string_view text, std::size_t at, const std::string& what) {
    const TextPlace place = place_of(text, at);
    return "неверный JSON: ошибка разбора в строке " + std::to_string(place.line) + ", столбце " +
           std::to_string(place.column) + ": " + what + " (символ " + std::to_string(place.character) + ")";
}

}  // namespace

TextPlace place_of(std::string_view text, std::size_t at) {
    at = std::min(at, text.size());
    while (at > 0 && at < text.size() && is_continuation(text[at])) --at;
    TextPlace place;
    for (std::size_t i = 0; i < at; ++i) {
        if (is_continuation(text[i])) continue;
        ++place.character;
        if (text[i] == '\n') {
            ++place.line;
            place.column = 1;
        } else {
            ++place.column;
        }
    }
    return place;
}

Fault json_syntax_fault(std::string_view text, std::size_t position, std::string_view last_token, int library_id,
                        std::string_view library_message) {
    // Drop the library's "[json.exception.parse_error.101] " tag and its "parse error at line
    // L, column C: " (those count bytes).
    if (library_message.substr(0, 15) == "[json.exception")
        if (const std::size_t close = library_message.find("] "); close != std::string_view::npos)
            library_message.remove_prefix(close + 2);
    if (library_message.substr(0, 12) == "parse error ")
        if (const std::size_t colon = library_message.find(": "); colon != std::string_view::npos)
            library_message.remove_prefix(colon + 2);
    // The parser counts the offending byte among those read, and the end of the text as one more.
    const std::size_t at = position == 0 ? 0 : position - 1;
    const std::string excerpt = token_excerpt(last_token, text, position);
    constexpr int NUMBER_OUT_OF_RANGE = 406;
    const std::string what = library_id == NUMBER_OUT_OF_RANGE ? "число вне допустимого диапазона: " + quoted(excerpt)
                                                               : syntax_words(library_message, excerpt, word_excerpt(text, at));
    return Fault(Fault::Kind::Malformed, at_place(text, at, what));
}

Fault json_depth_fault(std::string_view text, std::size_t at, std::size_t max_depth) {
    return Fault(Fault::Kind::Malformed,
                 at_place(text, at, "вложенность превышает " + text::count(max_depth, text::nouns::LEVEL)));
}

}  // namespace lumivane
