#pragma once
// The bootloader client's logger as events: messages and the client's own step texts
// ("Запись образа 2 из 4 по адресу 0x00010000…") become "log" lines, progress becomes
// "progress" percentages with a "progress_label" naming the part it counts, and an
// instruction for the user's hands becomes a "prompt". The window's stage line belongs to
// the operations, which emit their own "stage" events.
#include <memory>

#include "core/operation_events.h"
#include "esp/logger.h"

namespace lumivane {

class EmitLogger final : public esp::Logger {
public:
    explicit EmitLogger(Emit emit) : emit_(std::move(emit)) { set_verbosity(esp::Verbosity::Verbose); }
    void message(std::string_view text) override { emit_(events::Log{std::string(text) + "\n"}); }
    void stage(std::string_view text) override { emit_(events::Log{std::string(text) + "\n"}); }
    void progress(std::uint64_t done, std::uint64_t total) override {
        emit_(events::Progress{100.0 * static_cast<double>(done) / static_cast<double>(total ? total : 1)});
    }
    void progress_label(std::string_view label) override { emit_(events::ProgressLabel{std::string(label)}); }
    void prompt(std::string_view text) override { emit_(events::Prompt{std::string(text)}); }

private:
    Emit emit_;
};

}  // namespace lumivane
