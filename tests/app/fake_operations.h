#pragma once
// Operations that stand in for the download, the module and the serial ports, so that the
// window can be driven through every branch. Calls are recorded; behaviour is configurable.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/operations.h"

namespace lumivane::testing {

Release sample_release(const std::string& version);

struct InstallCall {
    std::string version;
    std::string port;
    std::uint32_t baud = 0;
    bool replace = false;
    std::filesystem::path backup_dir;
};

struct FakeState {
    std::mutex mutex;

    // Configuration, set before the window runs a task.
    std::vector<serial::PortInfo> ports;
    std::string site_version = "2.6.3";
    std::string fetch_failure;  // non-empty: fetch fails with UpdateError(this)
    std::string install_failure;
    std::string check_failure;
    std::string reset_failure;
    InstallResult install_result;
    Device device{"ESP32-D0WD-V3 (ревизия v3.1)", "0A:1B:2C:3D:4E:05", 4194304};
    // Runs inside the fetch before it returns (for example: wait until told to go on).
    std::function<void(const Emit&)> during_fetch;
    std::function<void(const Emit&)> during_install;
    std::function<void(const Emit&)> during_check;
    std::function<void(const Emit&)> during_reset;

    // Recordings
    int list_calls = 0;
    std::vector<std::optional<std::string>> fetch_minimums;
    std::vector<std::filesystem::path> fetch_caches;
    std::vector<InstallCall> installs;
    std::vector<std::string> checked_ports;
    std::vector<std::pair<std::string, std::string>> resets;  // (port, version)
    // The messages the self-test's switches were given; empty while not switched.
    std::string serial_forbidden;
    std::string network_forbidden;
    // The missing-driver line that the platform would give, and how often it was asked.
    std::optional<std::string> driver_advice;
    int advice_calls = 0;
    // When set, listing the ports "opens" one (a faulty enumeration): once opening is
    // forbidden, it fails the way the serial layer does.
    bool list_opens_port = false;
};

Operations fake_operations(const std::shared_ptr<FakeState>& state);

}  // namespace lumivane::testing
