// Figures in the client's log lines: a decimal comma, and the summary of a transfer.
#include <gtest/gtest.h>

#include "esp/log_texts.h"

namespace lumivane::esp {
namespace {

using std::chrono::milliseconds;

TEST(LogTexts, SummaryGivesBytesSecondsAndEffectiveSpeed) {
    struct Case {
        std::uint64_t bytes;
        milliseconds elapsed;
        const char* line;
    };
    const Case cases[] = {
        {4194304, milliseconds(93440), "Чтение flash завершено: 4\u00A0194\u00A0304 байта за 93,4 с (359,1 кбит/с)"},
        {1000, milliseconds(2000), "Чтение flash завершено: 1000 байт за 2,0 с (4,0 кбит/с)"},
        {336796, milliseconds(100), "Чтение flash завершено: 336\u00A0796 байт за 0,1 с (26943,7 кбит/с)"},
        // A transfer too quick to time says so, rather than give a speed that is the round trip's.
        {4096, milliseconds(0), "Чтение flash завершено: 4096 байт менее чем за 0,1 с"},
        {336796, milliseconds(99), "Чтение flash завершено: 336\u00A0796 байт менее чем за 0,1 с"},
    };
    for (const auto& c : cases) EXPECT_EQ(transfer_summary("Чтение flash завершено", c.bytes, c.elapsed), c.line);
}

TEST(LogTexts, DecimalsUseAComma) {
    EXPECT_EQ(decimal(0.06, 1), "0,1");
    EXPECT_EQ(decimal(12.0, 0), "12");
    EXPECT_EQ(decimal(1234.567, 2), "1234,57");
}

}  // namespace
}  // namespace lumivane::esp
