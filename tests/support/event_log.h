#pragma once
// Records emitted events and renders them as short comparable strings.
#include <mutex>
#include <string>
#include <vector>

#include "core/operation_events.h"
#include "core/module_records.h"

namespace lumivane::testing {

class EventLog {
public:
    Emit emitter() {
        return [this](OperationEvent event) {
            std::lock_guard lock(mutex_);
            events_.push_back(render(event));
        };
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Only the events of the given kinds, in order.
    std::vector<std::string> only(std::initializer_list<std::string> kinds) const {
        std::vector<std::string> picked;
        for (const auto& e : events())
            for (const auto& kind : kinds)
                if (e.rfind(kind + ":", 0) == 0 || e == kind) picked.push_back(e);
        return picked;
    }
    std::string joined_logs() const {
        std::string all;
        for (const auto& e : events())
            if (e.rfind("log:", 0) == 0) all += e.substr(4);
        return all;
    }

    // "kind:value", the value as the event's one field reads.
    static std::string render(const OperationEvent& event) {
        return std::string(kind(event)) + ":" + std::visit([](const auto& e) { return value_of(e); }, event);
    }

private:
    static std::string value_of(const events::Log& e) { return e.text; }
    static std::string value_of(const events::Stage& e) { return e.text; }
    static std::string value_of(const events::ProgressLabel& e) { return e.label; }
    static std::string value_of(const events::Prompt& e) { return e.text; }
    static std::string value_of(const events::Progress& e) {
        std::string n = std::to_string(e.percent);
        n.erase(n.find_last_not_of('0') + 1);
        if (!n.empty() && n.back() == '.') n.pop_back();
        return n;
    }
    static std::string value_of(const events::Credentials& e) {
        std::string out;
        for (const auto& [key, val] : e.credentials) out += key + "=" + val + ";";
        return out;
    }
    static std::string value_of(const events::Device& e) {
        return e.device.chip + "|" + e.device.mac + "|" + std::to_string(e.device.flash_bytes);
    }

    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

}  // namespace lumivane::testing
