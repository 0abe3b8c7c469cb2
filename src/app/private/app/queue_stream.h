#pragma once
// While a task runs, whatever the program or a library writes to the C++ standard streams
// becomes "log" events, in order, so that it reaches the log panel instead of a console the
// user does not have.
#include <iosfwd>
#include <streambuf>
#include <string_view>

#include "core/operation_events.h"

namespace lumivane {

// A writable text stream whose every non-empty write becomes one events::Log. It keeps
// no buffer of its own, so writes from several threads never interleave inside one event.
class QueueStream : public std::streambuf {
public:
    explicit QueueStream(Emit emit);

    // Returns the number of characters written; an empty text emits nothing and returns 0.
    std::streamsize write(std::string_view text);

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override { return 0; }

private:
    Emit emit_;
};

// Points std::cout, then std::cerr and std::clog, at `stream` for the object's lifetime, and
// restores them in reverse order (standard error first).
class StandardStreamRedirect {
public:
    explicit StandardStreamRedirect(std::streambuf& stream);
    ~StandardStreamRedirect();
    StandardStreamRedirect(const StandardStreamRedirect&) = delete;
    StandardStreamRedirect& operator=(const StandardStreamRedirect&) = delete;

private:
    std::streambuf* saved_out_;
    std::streambuf* saved_err_;
    std::streambuf* saved_log_;
};

}  // namespace lumivane
