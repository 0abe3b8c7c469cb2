// The boot observer watching a console that sends the input, on a scripted port with a
// fake clock, so that 45 seconds of console pass in a moment. The verdict is checked
// against the console lines that were logged.
//
// Input: records of [time the read takes, in 50 ms steps][length, 2 bytes little-endian]
// [that many console bytes]; after the last record the console stays silent.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/boot_observer.h"
#include "core/firmware_console_text.h"
#include "support/scripted_port.h"

namespace {

using namespace lumivane;
using namespace std::chrono_literals;

const std::string VERSION = "2.6.3";
const std::string BANNER = "ESP32 Kestrahelm " + VERSION + "; reset reason:";
const std::string RECOVERY_LINE = "USB/UART recovery command: reset-passwords (physical access required)";
const std::vector<std::string> NETWORK_LINES{"network: Recovery access point enabled", "network: Connected"};
const std::vector<std::string> CRASH_MARKERS{"Guru Meditation", "panic'ed", "abort() was called", "ESP_ERROR_CHECK failed"};
const std::string MASK = ": [скрыто; см. панель доступа]\n";
// The longest raw line: a full buffer of unterminated text and one more read, each of its
// bytes at most one replacement character (3 bytes) once decoded.
constexpr std::size_t LONGEST_LOG = 3 * (8192 + 1024) + 1;

bool contains(const std::string& line, const std::string& marker) { return line.find(marker) != std::string::npos; }
bool contains_any(const std::string& line, const std::vector<std::string>& markers) {
    return std::any_of(markers.begin(), markers.end(), [&](const auto& m) { return contains(line, m); });
}

struct Step {
    std::string bytes;
    std::chrono::milliseconds takes;
};

struct Observed {
    BootResult result;
    std::vector<std::string> logs;
    std::chrono::steady_clock::duration elapsed;
};

// One observation of a console that sends the steps, checking every event on the way.
Observed observe(const std::vector<Step>& steps) {
    testing::FakeClock clock;
    testing::ScriptedPort port(clock);
    std::chrono::steady_clock::duration longest_read = port.read_timeout();
    for (const Step& step : steps) {
        port.then(step.bytes, step.takes);
        longest_read = std::max<std::chrono::steady_clock::duration>(longest_read, step.takes);
    }

    Observed seen;
    Credentials last_credentials;
    bool credentials_pending = false;
    const Emit emit = [&](OperationEvent event) {
        if (const auto* printed = std::get_if<events::Credentials>(&event)) {
            last_credentials = printed->credentials;
            credentials_pending = true;
            return;
        }
        const auto* line = std::get_if<events::Log>(&event);
        if (!line) __builtin_trap();
        const std::string text = line->text;
        if (text.empty() || text.back() != '\n' || text.size() > LONGEST_LOG) __builtin_trap();
        // A credential's own line is never logged, only its key with the mask.
        if (credential_of(std::string_view(text).substr(0, text.size() - 1))) __builtin_trap();
        if (credentials_pending) {
            credentials_pending = false;
            if (!text.ends_with(MASK)) __builtin_trap();
        }
        seen.logs.push_back(text);
    };

    const auto started = clock.now();
    seen.result = observe_boot(port, VERSION, emit, BOOT_TIMEOUT, clock.function());
    seen.elapsed = clock.now() - started;
    const BootResult& result = seen.result;
    const auto elapsed = seen.elapsed;
    const auto& logs = seen.logs;

    // The deadline is tested before each read only: at most one read past it.
    if (elapsed > BOOT_TIMEOUT + longest_read) __builtin_trap();
    if (result.credentials != last_credentials || credentials_pending) __builtin_trap();
    for (std::size_t i = 0; i < result.credentials.size(); ++i) {
        const auto& [key, value] = result.credentials[i];
        static const std::vector<std::string> keys{"ID", "AP", "Network", "Web", "OTA"};
        if (std::find(keys.begin(), keys.end(), key) == keys.end() || value.empty()) __builtin_trap();
        for (std::size_t j = 0; j < i; ++j)
            if (result.credentials[j].first == key) __builtin_trap();
    }

    const auto banners = std::count_if(logs.begin(), logs.end(), [](const auto& l) { return contains(l, BANNER); });
    const bool crashed = std::any_of(logs.begin(), logs.end(), [](const auto& l) { return contains_any(l, CRASH_MARKERS); });
    const std::string last = logs.empty() ? "" : logs.back();
    if (result.boot_ok != (result.detail == BOOT_HEALTHY)) __builtin_trap();
    if (result.detail == BOOT_HEALTHY) {
        const bool recovery = std::any_of(logs.begin(), logs.end(), [](const auto& l) { return contains(l, RECOVERY_LINE); });
        const bool network = std::any_of(logs.begin(), logs.end(), [](const auto& l) { return contains_any(l, NETWORK_LINES); });
        if (banners != 1 || !recovery || !network || crashed || elapsed < 3s) __builtin_trap();
    } else if (result.detail == BOOT_SECOND_START) {
        if (banners != 2 || !contains(last, BANNER)) __builtin_trap();
    } else if (result.detail == BOOT_CRASH) {
        if (banners > 1 || !contains_any(last, CRASH_MARKERS)) __builtin_trap();
    } else if (result.detail == BOOT_TIMED_OUT) {
        if (banners > 1 || crashed || elapsed < BOOT_TIMEOUT) __builtin_trap();
    } else {
        __builtin_trap();
    }
    return seen;
}

// The same console with CR LF line endings.
std::vector<Step> with_cr_lf(std::vector<Step> steps) {
    for (Step& step : steps) {
        std::string bytes;
        for (char c : step.bytes) {
            if (c == '\n') bytes.push_back('\r');
            bytes.push_back(c);
        }
        step.bytes = std::move(bytes);
    }
    return steps;
}

// The same console with each piece arriving in two reads, the second at once.
std::vector<Step> split_in_two(const std::vector<Step>& steps) {
    std::vector<Step> out;
    for (const Step& step : steps) {
        const std::size_t half = step.bytes.size() / 2;
        out.push_back({step.bytes.substr(0, half), step.takes});
        out.push_back({step.bytes.substr(half), std::chrono::milliseconds(0)});
    }
    return out;
}

// Whether each piece fits one read of the observer.
bool pieces_fit_one_read(const std::vector<Step>& steps) {
    return std::all_of(steps.begin(), steps.end(), [](const Step& step) { return step.bytes.size() <= 1024; });
}

// Whether every line, the unterminated last one included, stays far below the buffer's
// 8192 bytes, so that no cut of the buffer depends on where the reads end.
bool lines_are_short(const std::vector<Step>& steps) {
    std::size_t run = 0;
    for (const Step& step : steps)
        for (char c : step.bytes) {
            run = c == '\n' ? 0 : run + 1;
            if (run >= 4096) return false;
        }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<Step> steps;
    for (std::size_t at = 0; at + 3 <= size;) {
        const std::size_t length = std::min<std::size_t>(data[at + 1] | data[at + 2] << 8, size - at - 3);
        steps.push_back({std::string(reinterpret_cast<const char*>(data + at + 3), length),
                         std::chrono::milliseconds(50 * data[at])});
        at += 3 + length;
    }
    const Observed plain = observe(steps);
    if (!lines_are_short(steps)) return 0;
    // CR LF endings give the same lines as LF endings: with the same reads, the same
    // observation.
    const auto cr_lf = with_cr_lf(steps);
    if (pieces_fit_one_read(cr_lf)) {
        const Observed other = observe(cr_lf);
        if (other.logs != plain.logs || !(other.result == plain.result) || other.elapsed != plain.elapsed) __builtin_trap();
    }
    // A line split across two reads is handled once, when its line feed arrives. The extra
    // reads are more moments to judge the deadline and the stability window, so the split
    // observation may end before the second half of a piece is handled (healthy, or past
    // the deadline); up to there it is the same, and a verdict that a line gave is the same.
    const Observed split = observe(split_in_two(steps));
    const bool prefix = split.logs.size() <= plain.logs.size() &&
                        std::equal(split.logs.begin(), split.logs.end(), plain.logs.begin());
    if (!prefix || split.elapsed != plain.elapsed) __builtin_trap();
    const bool line_verdict = split.result.detail == BOOT_CRASH || split.result.detail == BOOT_SECOND_START;
    if (line_verdict && (split.logs != plain.logs || !(split.result == plain.result))) __builtin_trap();
    return 0;
}
