/*
 * Writes log lines to one stream under a mutex, flushing each line so a log file stays current.
 * stage starts a new phase and clears the remembered percentage; progress prints at most one line
 * per ten percent, plus the final 100 %.
 */
#include "esp/logger.h"

#include <iostream>

#include "base/counts.h"

namespace lumivane::esp {

void StreamLogger::message(std::string_view text) {
    std::lock_guard lock(mutex_);
    out_ << text << '\n' << std::flush;
}

void StreamLogger::stage(std::string_view text) {
    std::lock_guard lock(mutex_);
    last_percent_ = -1;
    out_ << text << '\n' << std::flush;
}

void StreamLogger::progress(std::uint64_t done, std::uint64_t total) {
    // A zero total would divide by zero, so it prints nothing.
    if (total == 0 || verbosity() == Verbosity::Quiet) return;
    int percent = static_cast<int>(done * 100 / total);
    std::lock_guard lock(mutex_);
    // One line per ten percent keeps a long read readable in a plain text log.
    if (percent / 10 == last_percent_ / 10 && percent != 100) return;
    // Stops 100 % from printing twice.
    if (percent == last_percent_) return;
    last_percent_ = percent;
    out_ << "  " << percent << " % (" << text::count(done, text::nouns::BYTE) << " из " << text::grouped(total) << ")\n"
         << std::flush;
}

std::shared_ptr<Logger> standard_output_logger() { return std::make_shared<StreamLogger>(std::cout); }

}  // namespace lumivane::esp
