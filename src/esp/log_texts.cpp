#include "esp/log_texts.h"

#include <algorithm>
#include <cstdio>

#include "base/counts.h"

namespace lumivane::esp {

std::string decimal(double value, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    std::string out = text;
    std::replace(out.begin(), out.end(), '.', ',');
    return out;
}

std::string transfer_summary(const std::string& done, std::uint64_t bytes, std::chrono::steady_clock::duration elapsed) {
    const std::string amount = done + ": " + text::count(bytes, text::nouns::BYTE);
    // Below a tenth of a second the time shows as "0,0 с" and a speed would be the round
    // trip's, not the transfer's: neither says anything.
    if (elapsed < MEANINGFUL_TRANSFER_TIME) return amount + " менее чем за 0,1 с";
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const double kbit_per_second = static_cast<double>(bytes) * 8 / seconds / 1000;
    return amount + " за " + decimal(seconds, 1) + " с (" + decimal(kbit_per_second, 1) + " кбит/с)";
}

}  // namespace lumivane::esp
