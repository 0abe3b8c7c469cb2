// The reader of the release site's answers: status lines, headers and the body rules, fed
// the way the HTTP client hands an answer over (header lines one by one, then the body in
// pieces).
//
// Input: a 9-byte header, then the answer as the server sent it.
//   [0] bits 0-1: expected size (0 none, 1 the limit, 2 bytes [5..7], 3 zero);
//       bit 2: the deadline passes after byte [1] tests; bit 3: the transfer breaks at the end
//   [2..4] the limit, [5..7] an expected size (little-endian, at most 1 MiB each)
//   [8] the size of each body piece (0: the whole body at once)
#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "updates/response_reader.h"

namespace {

using namespace lumivane;

constexpr std::size_t HEADER = 9;

std::uint64_t u24(const std::uint8_t* p) { return (p[0] | p[1] << 8 | p[2] << 16) & 0xFFFFF; }

bool is_known_message(std::string_view message) {
    static const std::set<std::string_view> known = [] {
        std::set<std::string_view> all{messages::SIZE_MISMATCH, messages::DEADLINE, messages::TOO_LARGE,
                                       messages::INCOMPLETE, messages::NETWORK};
        for (const auto& error : ERRORS) all.insert(error.message);
        return all;
    }();
    return known.contains(message);
}

struct Request {
    std::uint64_t limit = 0;
    std::optional<std::uint64_t> expected;
    int deadline_tests = -1;  // tests of the deadline that pass before it has passed; -1: never
    bool breaks = false;
};

struct Reading {
    std::string outcome;  // "body " and the body returned, or "failure " and the message
    std::vector<double> progress;
    friend bool operator==(const Reading&, const Reading&) = default;
};

// Feeds one answer to a reader as the HTTP client would, the body in pieces of `piece`
// bytes, and checks what the reader makes of it.
Reading read(const Request& request, std::string_view answer, std::size_t piece) {
    Reading reading;
    const Emit emit = [&](OperationEvent event) {
        const auto* progress = std::get_if<events::Progress>(&event);
        if (!progress) __builtin_trap();
        reading.progress.push_back(progress->percent);
    };
    int deadline_tests_left = request.deadline_tests;
    ResponseReader reader(request.limit, request.expected, emit,
                          [&] { return deadline_tests_left >= 0 && deadline_tests_left-- == 0; });
    const auto& expected = request.expected;

    std::string body_sent;
    try {
        while (!answer.empty() && !reader.headers_done()) {
            const std::size_t end = std::min(answer.find('\n'), answer.size() - 1) + 1;
            reader.on_header_line(answer.substr(0, end));
            answer.remove_prefix(end);
        }
        bool more = reader.headers_done();
        while (more && !answer.empty()) {
            const std::string_view chunk = answer.substr(0, piece);
            answer.remove_prefix(chunk.size());
            body_sent.append(chunk);
            more = reader.on_body(chunk);
        }
        if (request.breaks) reader.fail_transfer();
        const Bytes body = reader.finish();
        reading.outcome = "body " + std::string(body.begin(), body.end());

        // A body is returned only for a 200 answer, whole, within the limit and of the
        // expected size.
        if (!reader.headers_done() || reader.is_error_answer()) __builtin_trap();
        if (body.size() > request.limit || (expected && body.size() != *expected)) __builtin_trap();
        if (std::string_view(reinterpret_cast<const char*>(body.data()), body.size()) != body_sent) __builtin_trap();
        if (expected && *expected != 0 && !body.empty() && reading.progress.back() != 100.0) __builtin_trap();
    } catch (const UpdateError& error) {
        if (!is_known_message(error.what())) __builtin_trap();
        reading.outcome = std::string("failure ") + error.what();
    }
    // Progress only with an expected size, always forward.
    const auto& progress = reading.progress;
    if (!progress.empty() && (!expected || *expected == 0)) __builtin_trap();
    for (std::size_t i = 0; i < progress.size(); ++i)
        if (progress[i] <= 0 || (i > 0 && progress[i] <= progress[i - 1])) __builtin_trap();
    return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < HEADER) return 0;
    const std::uint8_t flags = data[0];
    Request request;
    request.limit = u24(data + 2);
    switch (flags & 3) {
    case 1: request.expected = request.limit; break;
    case 2: request.expected = u24(data + 5); break;
    case 3: request.expected = 0; break;
    default: break;
    }
    if (flags & 4) request.deadline_tests = data[1];
    request.breaks = flags & 8;
    const std::string_view answer(reinterpret_cast<const char*>(data + HEADER), size - HEADER);
    const Reading reading = read(request, answer, data[8] == 0 ? size : data[8]);
    // How the body is cut into pieces on its way plays no part: reads are counted in the
    // reader's own sizes. (Only the deadline is tested at every arrival.)
    if (request.deadline_tests < 0 && !(read(request, answer, size) == reading)) __builtin_trap();
    return 0;
}
