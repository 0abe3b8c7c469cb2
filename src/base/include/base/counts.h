#pragma once
// Counts in Russian: the noun takes its form from the last digits ("1 байт", "2 байта",
// "5 байт", "21 попытка", "12 попыток"), and a long number is split into groups of three
// digits by a no-break space ("4 194 304 байта").
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumivane::text {

// The three forms of a noun after a number: after 1 (and 21, 31, …), after 2 to 4 (and 22 to
// 24, …), and after 0, 5 to 20 (and 11 to 14 of every hundred).
struct Noun {
    std::string_view one;
    std::string_view few;
    std::string_view many;
};

namespace nouns {
inline constexpr Noun BYTE{"байт", "байта", "байт"};
inline constexpr Noun ATTEMPT{"попытка", "попытки", "попыток"};
inline constexpr Noun FRAME{"кадр", "кадра", "кадров"};
inline constexpr Noun BLOCK{"блок", "блока", "блоков"};
inline constexpr Noun CHARACTER{"символ", "символа", "символов"};
inline constexpr Noun LEVEL{"уровень", "уровня", "уровней"};
inline constexpr Noun SEGMENT{"сегмент", "сегмента", "сегментов"};
inline constexpr Noun REQUEST{"запрос", "запроса", "запросов"};
}  // namespace nouns

// The separator of digit groups: U+00A0, which every font has and which keeps a number on
// one line.
inline constexpr std::string_view GROUP_SEPARATOR = "\u00A0";

// The number in decimal; from five digits on, in groups of three ("65 535", "4 194 304").
// Four-digit numbers stay whole ("3072"), as Russian print has them.
std::string grouped(std::uint64_t number);

// The form of `noun` that goes after `number`.
std::string_view form_after(std::uint64_t number, const Noun& noun);

// "{number} {noun}": "1 байт", "3 попытки", "4 194 304 байта".
std::string count(std::uint64_t number, const Noun& noun);

// A time-out as the user reads it: "5000 мс", "150 000 мс".
std::string in_milliseconds(std::chrono::milliseconds duration);

}  // namespace lumivane::text
