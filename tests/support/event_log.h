#pragma once
// Records emitted events and renders them as short comparable strings.
#include <any>
#include <mutex>
#include <string>
#include <vector>

#include "core/events.h"
#include "core/module_records.h"

namespace lumivane::testing {

class EventLog {
public:
    Emit emitter() {
        return [this](const std::string& kind, std::any value) {
            std::lock_guard lock(mutex_);
            events_.push_back(render(kind, value));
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

    static std::string render(const std::string& kind, const std::any& value) {
        if (!value.has_value()) return kind;
        if (const auto* text = std::any_cast<std::string>(&value)) return kind + ":" + *text;
        if (const auto* number = std::any_cast<double>(&value)) {
            std::string n = std::to_string(*number);
            n.erase(n.find_last_not_of('0') + 1);
            if (!n.empty() && n.back() == '.') n.pop_back();
            return kind + ":" + n;
        }
        if (const auto* credentials = std::any_cast<Credentials>(&value)) {
            std::string out = kind + ":";
            for (const auto& [key, val] : *credentials) out += key + "=" + val + ";";
            return out;
        }
        if (const auto* device = std::any_cast<Device>(&value))
            return kind + ":" + device->chip + "|" + device->mac + "|" + std::to_string(device->flash_bytes);
        return kind + ":<" + value.type().name() + ">";
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

}  // namespace lumivane::testing
