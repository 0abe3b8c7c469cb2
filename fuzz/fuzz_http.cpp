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
#include <any>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < HEADER) return 0;
    const std::uint8_t flags = data[0];
    const std::uint64_t limit = u24(data + 2);
    std::optional<std::uint64_t> expected;
    switch (flags & 3) {
    case 1: expected = limit; break;
    case 2: expected = u24(data + 5); break;
    case 3: expected = 0; break;
    default: break;
    }
    int deadline_tests_left = (flags & 4) ? data[1] : -1;
    const bool breaks = flags & 8;
    const std::size_t piece = data[8] == 0 ? size : data[8];
    std::string_view answer(reinterpret_cast<const char*>(data + HEADER), size - HEADER);

    std::vector<double> progress;
    const Emit emit = [&](const std::string& kind, std::any value) {
        if (kind != "progress") __builtin_trap();
        progress.push_back(std::any_cast<double>(value));
    };
    ResponseReader reader(limit, expected, emit, [&] { return deadline_tests_left >= 0 && deadline_tests_left-- == 0; });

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
        if (breaks) reader.fail_transfer();
        const Bytes body = reader.finish();

        // A body is returned only for a 200 answer, whole, within the limit and of the
        // expected size.
        if (!reader.headers_done() || reader.is_error_answer()) __builtin_trap();
        if (body.size() > limit || (expected && body.size() != *expected)) __builtin_trap();
        if (std::string_view(reinterpret_cast<const char*>(body.data()), body.size()) != body_sent) __builtin_trap();
        if (expected && *expected != 0 && !body.empty() && progress.back() != 100.0) __builtin_trap();
    } catch (const UpdateError& error) {
        if (!is_known_message(error.what())) __builtin_trap();
    }
    // Progress only with an expected size, always forward.
    if (!progress.empty() && (!expected || *expected == 0)) __builtin_trap();
    for (std::size_t i = 0; i < progress.size(); ++i)
        if (progress[i] <= 0 || (i > 0 && progress[i] <= progress[i - 1])) __builtin_trap();
    return 0;
}
