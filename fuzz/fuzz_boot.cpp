// The boot observer watching a console that sends the input, on a scripted port with a
// fake clock, so that 45 seconds of console pass in a moment. The verdict is checked
// against the console lines that were logged.
//
// Input: records of [time the read takes, in 50 ms steps][length, 2 bytes little-endian]
// [that many console bytes]; after the last record the console stays silent.
#include <algorithm>
#include <any>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/boot_observer.h"
#include "core/console_text.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    testing::FakeClock clock;
    testing::ScriptedPort port(clock);
    std::chrono::steady_clock::duration longest_read = port.read_timeout();
    for (std::size_t at = 0; at + 3 <= size;) {
        const auto takes = std::chrono::milliseconds(50 * data[at]);
        const std::size_t length = std::min<std::size_t>(data[at + 1] | data[at + 2] << 8, size - at - 3);
        port.then(std::string(reinterpret_cast<const char*>(data + at + 3), length), takes);
        longest_read = std::max<std::chrono::steady_clock::duration>(longest_read, takes);
        at += 3 + length;
    }

    std::vector<std::string> logs;
    Credentials last_credentials;
    bool credentials_pending = false;
    const Emit emit = [&](const std::string& kind, std::any value) {
        if (kind == "credentials") {
            last_credentials = std::any_cast<Credentials>(value);
            credentials_pending = true;
            return;
        }
        if (kind != "log") __builtin_trap();
        const auto text = std::any_cast<std::string>(value);
        if (text.empty() || text.back() != '\n' || text.size() > LONGEST_LOG) __builtin_trap();
        // A credential's own line is never logged, only its key with the mask.
        if (credential_of(std::string_view(text).substr(0, text.size() - 1))) __builtin_trap();
        if (credentials_pending) {
            credentials_pending = false;
            if (!text.ends_with(MASK)) __builtin_trap();
        }
        logs.push_back(text);
    };

    const auto started = clock.now();
    const BootResult result = observe_boot(port, VERSION, emit, BOOT_TIMEOUT, clock.function());
    const auto elapsed = clock.now() - started;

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
    return 0;
}
