#pragma once
// The bootloader client's logger as events: messages become "log" lines, progress becomes
// "progress" percentages, stage marks are left out (the operations emit their own stages).
#include <memory>

#include "core/events.h"
#include "esp/logger.h"

namespace lumivane {

class EmitLogger final : public esp::Logger {
public:
    explicit EmitLogger(Emit emit) : emit_(std::move(emit)) { set_verbosity(esp::Verbosity::Verbose); }
    void message(std::string_view text) override { emit_("log", std::string(text) + "\n"); }
    void stage(std::string_view) override {}
    void progress(std::uint64_t done, std::uint64_t total) override {
        emit_("progress", 100.0 * static_cast<double>(done) / static_cast<double>(total ? total : 1));
    }

private:
    Emit emit_;
};

}  // namespace lumivane
