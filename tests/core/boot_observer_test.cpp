/*
 * Tests for observe_boot, which reads a scripted serial port under a fake clock. The tests show
 * that it logs each cleaned console line and emits a credentials snapshot before the masked line
 * of each credential. It reports healthy once the expected version's banner, the recovery line and
 * a network line have been seen and three further seconds pass. It reports a crash, a second start
 * or a timeout otherwise. The elapsed fake time and the read counts pin down when the window
 * starts and when the deadline is checked. The last suite tests line cleaning and credential
 * recognition on their own.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/boot_observer.h"
#include "core/firmware_console_text.h"
#include "support/event_log.h"
#include "support/scripted_port.h"

namespace lumivane {
namespace {

using namespace std::chrono_literals;
using testing::EventLog;
using testing::FakeClock;
using testing::ScriptedPort;

// The banner counts only when it carries the version passed to observe_boot, which is "2.6.3" in
// every test.
const std::string BANNER = "ESP32 Kestrahelm 2.6.3; reset reason: POWERON\n";
const std::string RECOVERY = "USB/UART recovery command: reset-passwords (physical access required)\n";
const std::string NETWORK = "network: Recovery access point enabled\n";
// The banner, the recovery line and a network line together set every flag the healthy verdict
// waits for.
const std::string READY = BANNER + RECOVERY + NETWORK;

struct Observer : ::testing::Test {
    FakeClock clock;
    ScriptedPort port{clock};
    EventLog events;

    // Measures the fake time the observer consumed, so tests can check exactly where the window
    // and the deadline fell.
    BootResult observe(std::chrono::steady_clock::duration timeout = BOOT_TIMEOUT) {
        const auto start = clock.now();
        BootResult result = observe_boot(port, "2.6.3", events.emitter(), timeout, clock.function());
        elapsed = clock.now() - start;
        return result;
    }
    std::chrono::steady_clock::duration elapsed{};
};

TEST_F(Observer, HealthyStartAfterThreeStableSeconds) {
    port.then("boot: ESP-IDF v5.1\n" + BANNER + "ID: LV12AB\nWeb: s3cret\n" + RECOVERY + "network: Connected\n", 200ms);
    const BootResult result = observe();
    EXPECT_TRUE(result.boot_ok);
    EXPECT_EQ(result.detail, BOOT_HEALTHY);
    EXPECT_EQ(result.credentials, (Credentials{{"ID", "LV12AB"}, {"Web", "s3cret"}}));
    // The window starts at the end of the cycle that set the last flag (0.2 s) and lasts 3 s.
    EXPECT_EQ(elapsed, 3200ms);
    // 16 reads of 0.2 s each give the 3.2 s: one read carries all the text, and 15 empty reads
    // fill the window.
    EXPECT_EQ(port.reads, 16);
    // Each credential produces a snapshot of all credentials so far, followed by its line with the
    // value replaced by a placeholder.
    EXPECT_EQ(events.events(), (std::vector<std::string>{
                                   "log:boot: ESP-IDF v5.1\n",
                                   "log:ESP32 Kestrahelm 2.6.3; reset reason: POWERON\n",
                                   "credentials:ID=LV12AB;",
                                   "log:ID: [скрыто; см. панель доступа]\n",
                                   "credentials:ID=LV12AB;Web=s3cret;",
                                   "log:Web: [скрыто; см. панель доступа]\n",
                                   "log:" + RECOVERY,
                                   "log:network: Connected\n",
                               }));
    // The secret must appear in no log line, only in the credentials events and the result.
    EXPECT_EQ(events.joined_logs().find("s3cret"), std::string::npos);
}

TEST_F(Observer, WindowStartsWhenTheCycleEndsNotWhenTheLineArrives) {
    port.then(READY, 1500ms);  // a slow read: the lines arrive early, the cycle ends at 1.5 s
    EXPECT_TRUE(observe().boot_ok);
    // The lines arrive in a read that ends at 1.5 s, so 1.5 s plus the 3 s window gives 4.5 s.
    EXPECT_EQ(elapsed, 4500ms);
}

// The flags are set at 1 s, so the window closes at 4 s; the read that starts at 3.9 s passes the
// deadline check and ends at 4.1 s, and the healthy verdict from that read stands.
TEST_F(Observer, HealthyVerdictInTheCycleThatCrossesTheDeadlineStands) {
    port.then(READY, 1s).then("", 2900ms).then("", 200ms);  // last read starts at 3.9 s, ends at 4.1 s
    const BootResult result = observe(4s);
    EXPECT_TRUE(result.boot_ok);
    EXPECT_EQ(elapsed, 4100ms);
}

// The window would close at 5 s; empty reads of 0.2 s run from 2 s until one ends at exactly 4 s,
// and the check before the next read ends the observation there.
TEST_F(Observer, FlagsSetTooCloseToTheDeadlineTimeOut) {
    port.then(READY, 2s);
    const BootResult result = observe(4s);
    EXPECT_FALSE(result.boot_ok);
    EXPECT_EQ(result.detail, BOOT_TIMED_OUT);
    EXPECT_EQ(elapsed, 4s);  // the deadline is tested before each read only
}

TEST_F(Observer, SilentConsoleTimesOutAfterTheDefaultWithNoCredentials) {
    const BootResult result = observe();
    EXPECT_FALSE(result.boot_ok);
    EXPECT_EQ(result.detail, BOOT_TIMED_OUT);
    EXPECT_TRUE(result.credentials.empty());
    // With nothing scripted, 225 empty reads of 0.2 s fill the 45 s default.
    EXPECT_EQ(elapsed, 45s);
    EXPECT_EQ(port.reads, 225);
    EXPECT_TRUE(events.events().empty());
}

// Two 2.6.2 banners produce neither a start nor a second start, because only the expected
// version's banner is counted.
TEST_F(Observer, OtherVersionNeverCountsAsStarted) {
    port.then("ESP32 Kestrahelm 2.6.2; reset reason: POWERON\n" + RECOVERY + NETWORK +
              "ESP32 Kestrahelm 2.6.2; reset reason: SW\n");
    EXPECT_EQ(observe().detail, BOOT_TIMED_OUT);
}

// A banner found after a log prefix still counts.
TEST_F(Observer, PrefixedBannerCounts) {
    port.then("I (312) app: ESP32 Kestrahelm 2.6.3; reset reason: POWERON\n" + RECOVERY + NETWORK);
    EXPECT_TRUE(observe().boot_ok);
}

TEST_F(Observer, SecondBannerEndsEvenWhenEverythingElseIsReady) {
    port.then(READY).then(BANNER + "not logged\n");
    const BootResult result = observe();
    EXPECT_FALSE(result.boot_ok);
    EXPECT_EQ(result.detail, BOOT_SECOND_START);
    EXPECT_EQ(events.joined_logs().find("not logged"), std::string::npos);
}

// Each marker gets its own clock, port and log, because the fixture's port would still hold the
// previous script; the credential seen before the crash is kept, and the marker's own line is
// logged.
TEST_F(Observer, CrashMarkerEndsAtOnceAndLaterLinesAreNotLogged) {
    for (const char* marker : {"Guru Meditation Error: Core  0 panic", "abort() was called at PC 0x400d",
                               "ESP_ERROR_CHECK failed: esp_err_t 0x101", "CPU 0 panic'ed"}) {
        FakeClock clock;
        ScriptedPort port(clock);
        EventLog events;
        port.then(BANNER + "ID: A1\n" + marker + "\nafter the crash\n");
        const BootResult result = observe_boot(port, "2.6.3", events.emitter(), BOOT_TIMEOUT, clock.function());
        EXPECT_FALSE(result.boot_ok) << marker;
        EXPECT_EQ(result.detail, BOOT_CRASH) << marker;
        EXPECT_EQ(result.credentials, (Credentials{{"ID", "A1"}})) << marker;
        EXPECT_NE(events.joined_logs().find(marker), std::string::npos) << marker;
        EXPECT_EQ(events.joined_logs().find("after the crash"), std::string::npos) << marker;
    }
}

// The fragments are buffered until the line feed, and the carriage return before it is dropped, so
// exactly one log event appears.
TEST_F(Observer, LineSplitAcrossReadsIsHandledOnceWhenItsLineFeedArrives) {
    port.then("ESP32 Kestr").then("ahelm 2.6.3; reset").then(" reason: SW\r\n");
    observe(1s);
    EXPECT_EQ(events.events().front(), "log:ESP32 Kestrahelm 2.6.3; reset reason: SW\n");
    EXPECT_EQ(events.only({"log"}).size(), 1u);
}

// Trailing spaces are trimmed, and an empty line is still logged as a bare line feed.
TEST_F(Observer, CrLfGivesTheSameLinesAsLf) {
    port.then("ID: X1\r\nplain line \r\n\r\n");
    observe(1s);
    EXPECT_EQ(events.events(),
              (std::vector<std::string>{"credentials:ID=X1;", "log:ID: [скрыто; см. панель доступа]\n",
                                        "log:plain line\n", "log:\n"}));
}

// The 10000 bytes without a line feed are cut down to their last 8192, so every 'a' is gone.
TEST_F(Observer, EndlessLineKeepsOnlyTheLastEightKilobytes) {
    port.then(std::string(1808, 'a') + std::string(8192, 'b')).then("\n");
    observe(1s);
    ASSERT_EQ(events.events().size(), 1u);
    EXPECT_EQ(events.events()[0], "log:" + std::string(8192, 'b') + "\n");
}

// The second "ID" replaces the value in place, and each change emits a new snapshot.
TEST_F(Observer, RepeatedCredentialKeepsFirstPositionAndLastValue) {
    port.then("ID: first\nWeb: w1\nID: second\n");
    const BootResult result = observe(1s);
    EXPECT_EQ(result.credentials, (Credentials{{"ID", "second"}, {"Web", "w1"}}));
    EXPECT_EQ(events.only({"credentials"}),
              (std::vector<std::string>{"credentials:ID=first;", "credentials:ID=first;Web=w1;",
                                        "credentials:ID=second;Web=w1;"}));
}

// The read's exception leaves observe_boot as the same type.
TEST_F(Observer, ReadFailurePropagates) {
    struct FailingPort : ScriptedPort {
        using ScriptedPort::ScriptedPort;
        std::size_t read(std::uint8_t*, std::size_t) override { throw std::runtime_error("adapter unplugged"); }
    } failing(clock);
    EXPECT_THROW(observe_boot(failing, "2.6.3", events.emitter(), BOOT_TIMEOUT, clock.function()), std::runtime_error);
}

struct LineCase {
    const char* raw;
    const char* cleaned;
    // The empty string in credential is compared against the test's own rendering of "no
    // credential".
    const char* credential;  // "key=value" or "" when not a credential line
};
// Prints the raw line, so failing parameters are shown by their input.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.raw; }

class ConsoleLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ConsoleLine, CleansAndRecognisesCredentials) {
    const std::string cleaned = clean_console_line(GetParam().raw);
    EXPECT_EQ(cleaned, GetParam().cleaned);
    const auto credential = credential_of(cleaned);
    EXPECT_EQ(credential ? credential->first + "=" + credential->second : "", GetParam().credential);
}

// A credential needs a recognised key, exactly one space after the colon and a value of ASCII
// letters and digits. Colour and erase escapes are stripped but the "?25h" sequence stays. Invalid
// or cut UTF-8 becomes one U+FFFD per fault, and Unicode spaces at the ends are trimmed like ASCII
// ones.
INSTANTIATE_TEST_SUITE_P(
    Lines, ConsoleLine,
    ::testing::Values(LineCase{"Web: abc123", "Web: abc123", "Web=abc123"},
                      LineCase{"\x1b[0;32mWeb: abc123\x1b[0m\r", "Web: abc123", "Web=abc123"},
                      LineCase{"  OTA: Z9  ", "OTA: Z9", "OTA=Z9"},
                      LineCase{"Network: home5G", "Network: home5G", "Network=home5G"},
                      LineCase{"AP: x", "AP: x", "AP=x"},
                      LineCase{"Web:abc", "Web:abc", ""},
                      LineCase{"Web:  abc", "Web:  abc", ""},
                      LineCase{"Pass: abc", "Pass: abc", ""},
                      LineCase{"Web: abc!", "Web: abc!", ""},
                      LineCase{"Web: ", "Web:", ""},
                      LineCase{"my Web: abc", "my Web: abc", ""},
                      LineCase{"Web: абв", "Web: абв", ""},
                      LineCase{"bad \xFF byte", "bad \xEF\xBF\xBD byte", ""},
                      LineCase{"cut \xE2\x82", "cut \xEF\xBF\xBD", ""},
                      LineCase{"\xC2\xA0nbsp around\xE3\x80\x80", "nbsp around", ""},
                      LineCase{"\x1b[1mbold\x1b[0m and \x1b[K", "bold and", ""},
                      LineCase{"\x1b[?25h kept", "\x1b[?25h kept", ""}));

}  // namespace
}  // namespace lumivane
