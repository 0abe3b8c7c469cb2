#pragma once
// Where the bootloader client reports what it does. Each connection holds its own logger
// (shared with the caller), so two operations never write into one another's report.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace lumivane::esp {

enum class Verbosity { Quiet, Normal, Verbose };

class Logger {
public:
    virtual ~Logger() = default;

    // A line of text for the user (without its line break).
    virtual void message(std::string_view text) = 0;
    // The start of a named step ("Запись образа 4 из 4 по адресу 0x00010000…").
    virtual void stage(std::string_view text) = 0;
    // How far the current step has come.
    virtual void progress(std::uint64_t done, std::uint64_t total) = 0;
    // What the progress counts from now on when a step runs in parts ("Образ 2 из 4"); empty
    // when it counts the whole step again. A plain text log has the stage line for that.
    virtual void progress_label(std::string_view) {}
    // What the user must do with their hands while the client waits for it ("удерживайте
    // BOOT…"); empty once the wait is over. A plain text log shows it as a message.
    virtual void prompt(std::string_view text) {
        if (!text.empty()) message(text);
    }

    void set_verbosity(Verbosity v) { verbosity_ = v; }
    Verbosity verbosity() const { return verbosity_; }
    // Messages meant only for the verbose level: protocol details, retries.
    void detail(std::string_view text) {
        if (verbosity_ == Verbosity::Verbose) message(text);
    }
    void info(std::string_view text) {
        if (verbosity_ != Verbosity::Quiet) message(text);
    }

private:
    Verbosity verbosity_ = Verbosity::Normal;
};

// Writes messages and stages as lines to a stream, and progress as whole percentages.
class StreamLogger final : public Logger {
public:
    explicit StreamLogger(std::ostream& out) : out_(out) {}
    void message(std::string_view text) override;
    void stage(std::string_view text) override;
    void progress(std::uint64_t done, std::uint64_t total) override;

private:
    std::ostream& out_;
    std::mutex mutex_;
    int last_percent_ = -1;
};

class NullLogger final : public Logger {
public:
    void message(std::string_view) override {}
    void stage(std::string_view) override {}
    void progress(std::uint64_t, std::uint64_t) override {}
};

// A logger on standard output, the default when a caller gives none.
std::shared_ptr<Logger> standard_output_logger();

}  // namespace lumivane::esp
