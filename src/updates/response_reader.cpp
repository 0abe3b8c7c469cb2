#include "updates/response_reader.h"

#include <algorithm>
#include <limits>

#include "base/json.h"

namespace lumivane {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// A decimal whole number. nullopt: not a number at all. A value too large for 64 bits
// comes back as the largest one, which is above every limit.
std::optional<std::uint64_t> parse_length(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    bool overflow = false;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
        else value = value * 10 + digit;
    }
    return overflow ? std::numeric_limits<std::uint64_t>::max() : value;
}

[[noreturn]] void fail(std::string_view message) { throw UpdateError(std::string(message)); }

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// "HTTP/1.1 404 Not Found" -> 404; 0 when there is no status number.
long status_of(std::string_view line) {
    const auto space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4) return 0;
    long status = 0;
    for (char c : line.substr(space + 1, 3)) {
        if (c < '0' || c > '9') return 0;
        status = status * 10 + (c - '0');
    }
    return status;
}

}  // namespace

ResponseReader::ResponseReader(std::uint64_t limit, std::optional<std::uint64_t> expected_size,
                               const Emit& emit, std::function<bool()> deadline_passed)
    : limit_(limit), expected_size_(expected_size), emit_(emit), deadline_passed_(std::move(deadline_passed)) {}

void ResponseReader::on_header_line(std::string_view line) {
    if (headers_done_) return;
    const std::string_view content = trim(line);
    if (line.starts_with("HTTP/")) {
        on_status(status_of(line));
    } else if (content.empty()) {
        on_headers_end();
    } else if (const auto colon = content.find(':'); colon != std::string_view::npos) {
        on_header(trim(content.substr(0, colon)), trim(content.substr(colon + 1)));
    }
}

void ResponseReader::on_status(long status) {
    status_ = status;
    content_length_.reset();
    encoding_refused_ = false;
}

void ResponseReader::on_header(std::string_view name, std::string_view value) {
    if (equals_ignoring_case(name, "Content-Length")) {
        if (!content_length_) content_length_ = std::string(value);
    } else if (equals_ignoring_case(name, "Content-Encoding")) {
        // Any encoding but identity would hand us bytes other than the file's.
        if (value != "identity") encoding_refused_ = true;
    }
}

void ResponseReader::on_headers_end() {
    if (status_ < 200) return;  // an interim answer; the real one follows
    headers_done_ = true;
    if (status_ >= 300) {
        // Redirects included: they are never followed, only their body is judged.
        error_answer_ = true;
        return;
    }
    if (status_ != 200 || encoding_refused_) fail(service_error_message("service_unavailable"));
    std::optional<std::uint64_t> announced = expected_size_;
    if (content_length_) {
        const auto length = parse_length(*content_length_);
        if (!length) fail(messages::NETWORK);
        if (*length > limit_ || (expected_size_ && *length != *expected_size_)) fail(messages::SIZE_MISMATCH);
        announced = *length;
    }
    // Room for the announced body and one spare byte, so that a body one byte too long is
    // noticed without growing the buffer to twice its size.
    if (announced && *announced <= limit_) body_.reserve(static_cast<std::size_t>(*announced) + 1);
    begin_read();
}

void ResponseReader::begin_read() {
    if (deadline_passed_()) fail(messages::DEADLINE);
    asked_ = std::min<std::uint64_t>(MAX_READ, limit_ + 1 - body_.size());
    got_ = 0;
}

void ResponseReader::complete_read() {
    got_ = 0;
    if (body_.size() > limit_) fail(messages::TOO_LARGE);
    if (expected_size_ && *expected_size_ != 0) {
        const double percent =
            static_cast<double>(body_.size() * 100) / static_cast<double>(*expected_size_);
        emit_(events::Progress{percent});
    }
}

bool ResponseReader::on_body(std::string_view chunk) {
    if (error_answer_) {
        const std::size_t room = static_cast<std::size_t>(MAX_API_JSON + 1) - body_.size();
        const std::size_t take = std::min(room, chunk.size());
        body_.insert(body_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(take));
        return body_.size() < MAX_API_JSON + 1;
    }
    // Every arrival is a read from the network; a slow server meets the deadline at the
    // next one rather than only when a whole read of MAX_READ bytes has come in.
    if (deadline_passed_()) fail(messages::DEADLINE);
    while (!chunk.empty()) {
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), asked_ - got_));
        body_.insert(body_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(take));
        chunk.remove_prefix(take);
        got_ += take;
        if (got_ == asked_) {
            complete_read();
            begin_read();
        }
    }
    return true;
}

std::uint64_t ResponseReader::next_read_size() const {
    if (error_answer_) return MAX_API_JSON + 1 - body_.size();
    return asked_ - got_;
}

Bytes ResponseReader::finish() {
    if (!headers_done_) fail(messages::NETWORK);
    if (error_answer_) fail_with_error_body();
    if (got_ > 0) {
        // The last read came back short: the body ended. The read after it returns nothing,
        // and it too is preceded by the deadline test.
        complete_read();
        begin_read();
    }
    if (expected_size_ && body_.size() != *expected_size_) fail(messages::INCOMPLETE);
    return std::move(body_);
}

void ResponseReader::fail_transfer() {
    // An error body that cannot be read yields no code.
    if (headers_done_ && error_answer_) fail(service_error_message("service_unavailable"));
    fail(messages::NETWORK);
}

void ResponseReader::fail_with_error_body() {
    std::string_view code = "service_unavailable";
    try {
        const JsonValue document = read_json(body_);
        if (const JsonValue* error = document.is_object() ? document.find("error") : nullptr;
            error && error->is_object()) {
            if (const JsonValue* value = error->find("code"); value && value->is_string())
                code = value->as_string();
            fail(service_error_message(code));
        }
    } catch (const UpdateError&) {
        throw;
    } catch (const std::exception&) {
        // Not strict JSON, a repeated member included: the body yields no code.
    }
    fail(service_error_message("service_unavailable"));
}

}  // namespace lumivane
