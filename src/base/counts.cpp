#include "base/counts.h"

namespace lumivane::text {

std::string grouped(std::uint64_t number) {
    const std::string digits = std::to_string(number);
    if (digits.size() < 5) return digits;
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += GROUP_SEPARATOR;
        out += digits[i];
    }
    return out;
}

std::string_view form_after(std::uint64_t number, const Noun& noun) {
    const std::uint64_t last_two = number % 100, last = number % 10;
    if (last_two >= 11 && last_two <= 14) return noun.many;
    if (last == 1) return noun.one;
    if (last >= 2 && last <= 4) return noun.few;
    return noun.many;
}

std::string count(std::uint64_t number, const Noun& noun) {
    return grouped(number) + " " + std::string(form_after(number, noun));
}

std::string in_milliseconds(std::chrono::milliseconds duration) {
    return grouped(static_cast<std::uint64_t>(duration.count() < 0 ? 0 : duration.count())) + " мс";
}

}  // namespace lumivane::text
