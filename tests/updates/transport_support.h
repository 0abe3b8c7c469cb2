#pragma once
// What the transport's tests need on either system: a clock moved by hand, a record of the
// events, and the message of a failure.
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
    std::vector<OperationEvent> events;
    Emit emit = [this](OperationEvent event) { events.push_back(std::move(event)); };

    std::vector<double> progress() const {
        std::vector<double> out;
        for (const auto& event : events)
            if (const auto* progress = std::get_if<events::Progress>(&event)) out.push_back(progress->percent);
        return out;
    }
    std::vector<std::string> stages() const {
        std::vector<std::string> out;
        for (const auto& event : events)
            if (const auto* stage = std::get_if<events::Stage>(&event)) out.push_back(stage->text);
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
