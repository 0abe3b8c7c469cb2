#include "esp/log_texts.h"

#include <algorithm>
#include <cstdio>

#include "text/counts.h"

namespace lumivane::esp {

std::string decimal(double value, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    std::string out = text;
    std::replace(out.begin(), out.end(), '.', ',');
    return out;
}

std::string transfer_summary(const std::string& done, std::uint64_t bytes, std::chrono::steady_clock::duration elapsed) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const double kbit_per_second = seconds > 0 ? static_cast<double>(bytes) * 8 / seconds / 1000 : 0.0;
    return done + ": " + text::count(bytes, text::nouns::BYTE) + " за " + decimal(seconds, 1) + " с (" +
           decimal(kbit_per_second, 1) + " кбит/с)";
}

}  // namespace lumivane::esp
