#pragma once
// The descriptions of a document that is not JSON, in Russian: where (line, column and
// character, counted in characters, not bytes) and what is wrong, with the parser's fixed set
// of complaints put into our words.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/errors.h"

namespace lumivane {

// Line, column and character number (all from 1) of the character that holds byte `at` of
// `text`; `at` at or past the end gives the place just after the last character.
struct TextPlace {
    std::size_t line = 1;
    std::size_t column = 1;
    std::size_t character = 1;
};
TextPlace place_of(std::string_view text, std::size_t at);

// The parser's complaint about `text`: `position` is the count of bytes it had read (the
// offending one included), `last_token` what it had read of the current token, `library_id`
// and `library_message` its own error number and text.
Fault json_syntax_fault(std::string_view text, std::size_t position, std::string_view last_token, int library_id,
                        std::string_view library_message);

// Nesting deeper than `max_depth`, found at byte `at` (the bracket that opens the level too many).
Fault json_depth_fault(std::string_view text, std::size_t at, std::size_t max_depth);

}  // namespace lumivane
