#pragma once
// What the transport's tests need on either system: a clock moved by hand, a record of the
// events, and the message of a failure.
#include <any>
#include <atomic>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "updates/transport.h"

namespace lumivane::testing {

inline std::string site_url(const std::string& path) { return "https://" + std::string(RELEASE_HOST) + path; }

// A monotonic clock that tests move by hand.
class ManualClock {
public:
    std::chrono::steady_clock::time_point now() const { return base_ + std::chrono::nanoseconds(offset_ns_.load()); }
    void advance(std::chrono::nanoseconds by) { offset_ns_ += by.count(); }
    Transport::Clock function() {
        return [this] { return now(); };
    }

private:
    std::chrono::steady_clock::time_point base_ = std::chrono::steady_clock::now();
    std::atomic<long long> offset_ns_{0};
};

// Every event a call emitted, in order.
struct EventLog {
    std::vector<std::pair<std::string, std::any>> events;
    Emit emit = [this](const std::string& kind, std::any value) { events.emplace_back(kind, std::move(value)); };

    std::vector<double> progress() const {
        std::vector<double> out;
        for (const auto& [kind, value] : events)
            if (kind == "progress") out.push_back(std::any_cast<double>(value));
        return out;
    }
    std::vector<std::string> stages() const {
        std::vector<std::string> out;
        for (const auto& [kind, value] : events)
            if (kind == "stage") out.push_back(std::any_cast<std::string>(value));
        return out;
    }
};

// The message of the UpdateError that `call` fails with, or "" when it does not.
template <typename Call>
std::string update_error_of(Call&& call) {
    try {
        call();
    } catch (const UpdateError& error) {
        return error.what();
    }
    return "";
}

}  // namespace lumivane::testing
