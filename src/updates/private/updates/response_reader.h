#pragma once
// What one answer of the release site amounts to, fed by the HTTP client piece by piece:
// the status and header rules, the bounded body read with its deadline and progress, and
// the reading of error bodies. Knows nothing of sockets, so every rule is testable alone.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "updates/transport.h"

namespace lumivane {

class ResponseReader {
public:
    // `deadline_passed` answers whether the monotonic clock is later than the deadline.
    ResponseReader(std::uint64_t limit, std::optional<std::uint64_t> expected_size, const Emit& emit,
                   std::function<bool()> deadline_passed);

    // One line of the header block as the HTTP client hands it over, line break included:
    // a status line, a header, or the empty line that ends the block. Lines after the block
    // (trailers of a chunked body) are ignored.
    void on_header_line(std::string_view line);

    // The header block of one answer. A new status line starts a new block, so interim
    // (1xx) answers leave nothing behind.
    void on_status(long status);
    void on_header(std::string_view name, std::string_view value);
    // End of the header block. Fails with UpdateError for a refused success answer, a
    // Content-Length that cannot be read or does not fit, or a passed deadline before the
    // first read. Interim answers are skipped.
    void on_headers_end();

    bool headers_done() const { return headers_done_; }
    bool is_error_answer() const { return error_answer_; }

    // Body bytes as they arrive. Fails with UpdateError (deadline, too large). Returns false
    // once an error body has all the bytes that will be judged: read no further.
    bool on_body(std::string_view chunk);
    // How many bytes the next read of the body asks for: the rest of the read in progress,
    // or of the error body that will be judged. A client that sizes its own reads uses it.
    std::uint64_t next_read_size() const;

    // The body ended normally (or the client stopped an error body on request). Returns the
    // body of a success answer, or fails with the message the answer calls for.
    Bytes finish();
    // The transfer broke (network fault, time-out). Fails with the message that calls for.
    [[noreturn]] void fail_transfer();

private:
    void begin_read();
    void complete_read();
    [[noreturn]] void fail_with_error_body();

    std::uint64_t limit_;
    std::optional<std::uint64_t> expected_size_;
    const Emit& emit_;
    std::function<bool()> deadline_passed_;

    long status_ = 0;
    std::optional<std::string> content_length_;
    bool encoding_refused_ = false;
    bool headers_done_ = false;
    bool error_answer_ = false;

    Bytes body_;
    std::uint64_t asked_ = 0;     // size of the read in progress
    std::uint64_t got_ = 0;       // bytes it has received so far
};

}  // namespace lumivane
