#include "core/boot_observer.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "core/firmware_console_text.h"

namespace lumivane {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t READ_SIZE = 1024;
constexpr std::size_t BUFFER_LIMIT = 8192;
constexpr auto STABILITY_WINDOW = 3s;

constexpr std::string_view RECOVERY_LINE = "USB/UART recovery command: reset-passwords (physical access required)";
constexpr std::array<std::string_view, 2> NETWORK_LINES{"network: Recovery access point enabled", "network: Connected"};
constexpr std::array<std::string_view, 4> CRASH_MARKERS{"Guru Meditation", "panic'ed", "abort() was called",
                                                        "ESP_ERROR_CHECK failed"};

bool contains(std::string_view line, std::string_view marker) { return line.find(marker) != std::string_view::npos; }

class Observation {
public:
    Observation(const std::string& version, const Emit& emit)
        : banner_("ESP32 Kestrahelm " + version + "; reset reason:"), emit_(emit) {}

    // Handles one raw line; returns a verdict when the line ends the observation.
    std::optional<std::string> handle(std::string_view raw) {
        const std::string line = clean_console_line(raw);
        if (const auto credential = credential_of(line)) {
            remember(*credential);
            emit_(events::Credentials{credentials_});
            emit_(events::Log{credential->first + ": [скрыто; см. панель доступа]\n"});
        } else {
            emit_(events::Log{line + "\n"});
        }
        if (contains(line, banner_)) {
            if (app_started_) return BOOT_SECOND_START;
            app_started_ = true;
        }
        if (contains(line, RECOVERY_LINE)) http_ready_ = true;
        if (std::any_of(NETWORK_LINES.begin(), NETWORK_LINES.end(), [&](auto m) { return contains(line, m); }))
            network_ready_ = true;
        if (std::any_of(CRASH_MARKERS.begin(), CRASH_MARKERS.end(), [&](auto m) { return contains(line, m); }))
            return BOOT_CRASH;
        return std::nullopt;
    }

    bool all_ready() const { return app_started_ && http_ready_ && network_ready_; }
    BootResult result(bool ok, const std::string& detail) const { return {ok, credentials_, detail}; }

private:
    void remember(const std::pair<std::string, std::string>& credential) {
        for (auto& entry : credentials_)
            if (entry.first == credential.first) {
                entry.second = credential.second;
                return;
            }
        credentials_.push_back(credential);
    }

    const std::string banner_;
    const Emit& emit_;
    Credentials credentials_;
    bool app_started_ = false, http_ready_ = false, network_ready_ = false;
};

}  // namespace

BootResult observe_boot(serial::SerialPort& port, const std::string& version, const Emit& emit,
                        std::chrono::steady_clock::duration timeout, const MonotonicClock& clock) {
    const auto deadline = clock() + timeout;
    Observation observation(version, emit);
    std::string buffer;
    std::optional<std::chrono::steady_clock::time_point> window_start;
    std::array<std::uint8_t, READ_SIZE> chunk;

    while (clock() < deadline) {
        const std::size_t got = port.read(chunk.data(), chunk.size());
        buffer.append(reinterpret_cast<const char*>(chunk.data()), got);

        std::size_t consumed = 0;
        for (std::size_t feed; (feed = buffer.find('\n', consumed)) != std::string::npos; consumed = feed + 1) {
            if (auto verdict = observation.handle(std::string_view(buffer).substr(consumed, feed - consumed)))
                return observation.result(false, *verdict);
        }
        buffer.erase(0, consumed);
        if (buffer.size() > BUFFER_LIMIT) buffer.erase(0, buffer.size() - BUFFER_LIMIT);

        if (observation.all_ready()) {
            const auto now = clock();
            if (!window_start) window_start = now;
            if (now - *window_start >= STABILITY_WINDOW) return observation.result(true, BOOT_HEALTHY);
        }
    }
    return observation.result(false, BOOT_TIMED_OUT);
}

}  // namespace lumivane
