#include "updates/transport_cases.h"

#include <algorithm>
#include <thread>

#include "base/bytes.h"
#include "updates/transport_support.h"

namespace lumivane::testing {
namespace {

using namespace std::chrono_literals;

const std::string URL_REFUSED = std::string(messages::URL_REFUSED);
const std::string SIZE_MISMATCH = std::string(messages::SIZE_MISMATCH);
const std::string DEADLINE = std::string(messages::DEADLINE);
const std::string TOO_LARGE = std::string(messages::TOO_LARGE);
const std::string INCOMPLETE = std::string(messages::INCOMPLETE);
const std::string NETWORK = std::string(messages::NETWORK);
const std::string NOT_FOUND = std::string(service_error_message("not_found"));
const std::string RATE_LIMITED = std::string(service_error_message("rate_limited"));
const std::string UNAVAILABLE = std::string(service_error_message("service_unavailable"));
const std::string NOT_FOUND_BODY = R"({"error":{"code":"not_found"}})";

// Where a case tells "read what came" from "waited for what never comes": a wait limit that
// a busy machine always meets for the connection and for the bytes that do come, and a
// silence well beyond it. The case ends as soon as it has its answer; only a client that
// waits wrongly meets the limit.
constexpr auto GENEROUS_WAIT = 5s;
constexpr auto LONG_SILENCE = 60s;

std::string pattern_body(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 23);
    return body;
}

Answer ok(std::string body) {
    Answer answer;
    answer.body = std::move(body);
    return answer;
}

Answer error_answer(int status, std::string body) {
    Answer answer;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
}

template <typename Change>
Answer changed(Answer answer, Change change) {
    change(answer);
    return answer;
}

// The site sends `after` bytes of the body, then pauses for `pause`.
Answer stalling(Answer answer, std::size_t after, std::chrono::milliseconds pause) {
    answer.stall_after = after;
    answer.stall_for = pause;
    return answer;
}

std::function<Answer(const RequestSeen&)> always(Answer answer) {
    return [answer](const RequestSeen&) { return answer; };
}

// The request as the site saw it, sent back as the body: every header, sorted, and the path.
Answer echo(const RequestSeen& request) {
    auto headers = request.headers;
    std::sort(headers.begin(), headers.end());
    std::string text = request.method + " " + request.path + "\n";
    for (const auto& [name, value] : headers) text += name + ": " + value + "\n";
    return ok(text);
}

std::string echoed(const std::string& path) {
    return "GET " + path + "\nAccept-Encoding: identity\nCache-Control: no-cache, no-store\nHost: " +
           std::string(RELEASE_HOST) + "\nUser-Agent: ESP32-Lumivane-Flasher/1.3.0\n";
}

// An error body of exactly `size` bytes that holds the code "not_found".
std::string padded_to(std::size_t size) {
    const std::string head = R"({"error":{"code":"not_found"},"pad":")";
    const std::string tail = R"("})";
    return head + std::string(size - head.size() - tail.size(), 'p') + tail;
}

std::vector<TransportCase> make_cases() {
    const std::string body = pattern_body(1000);
    const Answer plain = ok(body);
    const Answer no_length = changed(plain, [](Answer& a) { a.framing = Answer::Framing::Close; });
    const Answer chunked = changed(plain, [](Answer& a) { a.framing = Answer::Framing::Chunked; });
    const std::string host(RELEASE_HOST);
    std::vector<TransportCase> cases = {
        // The URL policy comes before anything is sent.
        {.name = "query refused", .answer = echo, .message = URL_REFUSED, .suffix = "?a=1"},
        {.name = "fragment refused", .answer = echo, .message = URL_REFUSED, .suffix = "#f"},
        {.name = "http refused", .answer = echo, .message = URL_REFUSED, .origin = "http://" + host},
        // Exactly three headers besides Host; an upper-case scheme, an explicit port 443 and an
        // empty user part pass, and the empty user turns into no credentials.
        {.name = "three headers", .answer = echo, .limit = 1000, .echoes = true},
        {.name = "three headers, HTTPS and port 443", .answer = echo, .limit = 1000, .echoes = true,
         .origin = "HTTPS://" + host + ":443"},
        {.name = "three headers, empty user part", .answer = echo, .limit = 1000, .echoes = true,
         .origin = "https://@" + host},
        // Status, encoding and length rules of a success answer.
        {.name = "exactly the limit", .answer = always(plain), .limit = 1000},
        {.name = "exactly the expected size", .answer = always(plain), .limit = 1000, .expected_size = 1000},
        {.name = "identity encoding",
         .answer = always(changed(plain, [](Answer& a) { a.headers = {{"Content-Encoding", "identity"}}; })),
         .limit = 1000},
        {.name = "chunked, exactly the limit", .answer = always(chunked), .limit = 1000},
        {.name = "Content-Length above the limit", .answer = always(plain), .limit = 999, .message = SIZE_MISMATCH},
        {.name = "Content-Length unequal to the expected size", .answer = always(plain), .limit = 2000,
         .expected_size = 1001, .message = SIZE_MISMATCH},
        {.name = "Content-Length below the expected size", .answer = always(plain), .limit = 2000,
         .expected_size = 999, .message = SIZE_MISMATCH},
        {.name = "chunked, one byte over the limit", .answer = always(chunked), .limit = 999, .message = TOO_LARGE},
        {.name = "no length, one byte over the limit", .answer = always(no_length), .limit = 999, .message = TOO_LARGE},
        {.name = "no length, over the limit with an expected size", .answer = always(no_length), .limit = 999,
         .expected_size = 999, .message = TOO_LARGE},
        {.name = "connection closed one byte early",
         .answer = always(changed(plain, [](Answer& a) { a.cut_after = 999; })), .limit = 1000, .expected_size = 1000,
         .message = INCOMPLETE},
        {.name = "no length, one byte short",
         .answer = always(changed(no_length, [](Answer& a) { a.body.pop_back(); })), .limit = 1000,
         .expected_size = 1000, .message = INCOMPLETE},
        {.name = "short without an expected size is returned",
         .answer = always(changed(plain, [](Answer& a) { a.cut_after = 10; })), .limit = 1000,
         .body = body.substr(0, 10)},
        {.name = "status 201", .answer = always(changed(plain, [](Answer& a) { a.status = 201; })), .limit = 1000,
         .message = UNAVAILABLE},
        {.name = "status 204", .answer = always(error_answer(204, "")), .limit = 1000, .message = UNAVAILABLE},
        {.name = "gzip encoding",
         .answer = always(changed(plain, [](Answer& a) { a.headers = {{"Content-Encoding", "gzip"}}; })),
         .limit = 1000, .message = UNAVAILABLE},
        {.name = "IDENTITY is not identity",
         .answer = always(changed(plain, [](Answer& a) { a.headers = {{"Content-Encoding", "IDENTITY"}}; })),
         .limit = 1000, .message = UNAVAILABLE},
        {.name = "Content-Length that is not a number",
         .answer = always(changed(plain, [](Answer& a) { a.content_length = "ten"; })), .limit = 1000,
         .message = NETWORK},
        {.name = "Content-Length that lies above the body",
         .answer = always(changed(plain, [](Answer& a) { a.content_length = "1001"; })), .limit = 2000,
         .expected_size = 1000, .message = SIZE_MISMATCH},
        // A Content-Length above the limit fails before any body byte: the body never comes,
        // and waiting for it would end in the network message.
        {.name = "length above the limit, body never sent",
         .answer = always(stalling(ok(pattern_body(5000)), 0, LONG_SILENCE)),
         .limit = 4999, .message = SIZE_MISMATCH, .wait_limit = GENEROUS_WAIT},
        {.name = "length unequal to the expected size, body never sent",
         .answer = always(stalling(ok(pattern_body(5000)), 0, LONG_SILENCE)),
         .limit = 6000, .expected_size = 5001, .message = SIZE_MISMATCH, .wait_limit = GENEROUS_WAIT},
        // An endless body stops at the limit: progress never passes 100 %.
        {.name = "endless body stops at the limit",
         .answer = always(changed(ok(pattern_body(20 << 20)), [](Answer& a) { a.framing = Answer::Framing::Chunked; })),
         .limit = 100000, .expected_size = 100000, .message = TOO_LARGE,
         .progress = std::vector<double>{65536.0 * 100 / 100000}},
        // Redirects are never followed; the redirecting answer's body is judged.
        {.name = "404 not_found", .answer = always(error_answer(404, NOT_FOUND_BODY)), .expected_size = 100,
         .message = NOT_FOUND},
        {.name = "500 with the same body", .answer = always(error_answer(500, NOT_FOUND_BODY)), .message = NOT_FOUND},
        {.name = "302 with the same body", .answer = always(error_answer(302, NOT_FOUND_BODY)), .message = NOT_FOUND},
        {.name = "302 to a path that would answer",
         .answer =
             [](const RequestSeen& request) {
                 if (request.path.ends_with("/followed")) return ok("followed");
                 return changed(error_answer(302, "Found"),
                                [&](Answer& a) { a.headers = {{"Location", request.path + "/followed"}}; });
             },
         .message = UNAVAILABLE},
        {.name = "other members are ignored",
         .answer = always(error_answer(403, R"({"detail":1,"error":{"hint":[1],"code":"rate_limited"}})")),
         .message = RATE_LIMITED},
        {.name = "302 without a body", .answer = always(error_answer(302, "")), .message = UNAVAILABLE},
        {.name = "not JSON", .answer = always(error_answer(500, "<html>busy</html>")), .message = UNAVAILABLE},
        {.name = "repeated member",
         .answer = always(error_answer(404, R"({"error":{"code":"not_found","code":"not_found"}})")),
         .message = UNAVAILABLE},
        {.name = "unknown code", .answer = always(error_answer(404, R"({"error":{"code":"gone"}})")),
         .message = UNAVAILABLE},
        {.name = "numeric code", .answer = always(error_answer(404, R"({"error":{"code":404}})")),
         .message = UNAVAILABLE},
        {.name = "error not an object", .answer = always(error_answer(404, R"({"error":"not_found"})")),
         .message = UNAVAILABLE},
        {.name = "no error member", .answer = always(error_answer(404, R"({"code":"not_found"})")),
         .message = UNAVAILABLE},
        {.name = "top value an array", .answer = always(error_answer(404, R"([{"error":{"code":"not_found"}}])")),
         .message = UNAVAILABLE},
        {.name = "code service_unavailable",
         .answer = always(error_answer(503, R"({"error":{"code":"service_unavailable"}})")), .message = UNAVAILABLE},
        {.name = "valid object followed by blanks past 8193 bytes",
         .answer = always(error_answer(404, NOT_FOUND_BODY + std::string(20000, ' '))), .message = NOT_FOUND},
        {.name = "valid object of exactly 8193 bytes", .answer = always(error_answer(404, padded_to(8193))),
         .message = NOT_FOUND},
        {.name = "valid object of 8194 bytes is cut", .answer = always(error_answer(404, padded_to(8194))),
         .message = UNAVAILABLE},
        {.name = "object longer than 8193 bytes is cut and unreadable",
         .answer = always(error_answer(404, R"({"pad":")" + std::string(9000, 'p') + R"(","error":{"code":"not_found"}})")),
         .message = UNAVAILABLE},
        // An error body is read no further than 8193 bytes: the site stalls right after them,
        // and a reader that wanted more would meet the wait limit.
        {.name = "error body read no further than 8193 bytes",
         .answer = always(stalling(error_answer(404, NOT_FOUND_BODY + std::string(20000, ' ')), 8193, LONG_SILENCE)),
         .message = NOT_FOUND, .wait_limit = GENEROUS_WAIT},
        {.name = "error body that cannot be read yields no code",
         .answer = always(stalling(error_answer(404, NOT_FOUND_BODY), 5, LONG_SILENCE)),
         .message = UNAVAILABLE, .wait_limit = GENEROUS_WAIT},
        // Progress follows reads of at most 65536 bytes, and only with an expected size.
        {.name = "progress of two full reads", .answer = always(ok(pattern_body(2 * 65536))), .limit = 2 * 65536,
         .expected_size = 2 * 65536, .progress = std::vector<double>{50.0, 100.0}},
        {.name = "no progress without an expected size", .answer = always(ok(pattern_body(2 * 65536))),
         .limit = 2 * 65536, .progress = std::vector<double>{}},
        {.name = "a larger limit does not change the reads", .answer = always(ok(pattern_body(2 * 65536))),
         .limit = 2 * 65536 + 100, .expected_size = 2 * 65536, .progress = std::vector<double>{50.0, 100.0}},
        {.name = "progress of an odd size", .answer = always(ok(pattern_body(65536 + 3))), .limit = 65536 + 3,
         .expected_size = 65536 + 3, .progress = std::vector<double>{65536.0 * 100 / 65539, 100.0}},
        // The deadline is tested before reads: exactly 150 s is not later than it; the
        // status, the encoding and the length rules come before the first read.
        {.name = "exactly at the deadline", .answer = always(ok(pattern_body(3 * 65536))), .limit = 3 * 65536,
         .clock_ahead = 150s},
        {.name = "past the deadline", .answer = always(ok(pattern_body(3 * 65536))), .limit = 3 * 65536,
         .message = DEADLINE, .clock_ahead = 150s + 1ns},
        {.name = "past the deadline, 404 wins", .answer = always(error_answer(404, NOT_FOUND_BODY)),
         .message = NOT_FOUND, .clock_ahead = 150s + 1ns},
        {.name = "past the deadline, 201 wins", .answer = always(error_answer(201, "x")), .message = UNAVAILABLE,
         .clock_ahead = 150s + 1ns},
        {.name = "past the deadline, length rule wins", .answer = always(ok(pattern_body(3 * 65536))), .limit = 10,
         .message = SIZE_MISMATCH, .clock_ahead = 150s + 1ns},
        {.name = "past the deadline, an empty body is one read", .answer = always(ok("")), .limit = 10,
         .message = DEADLINE, .clock_ahead = 150s + 1ns},
        {.name = "past the deadline, the URL policy first", .answer = echo, .message = URL_REFUSED,
         .clock_ahead = 150s + 1ns, .suffix = "?x"},
        {.name = "deadline passes while the body comes in", .answer = always(ok(pattern_body(3 * 65536))),
         .limit = 3 * 65536, .expected_size = 3 * 65536, .message = DEADLINE, .deadline_passes_during_body = true},
        // One wait limit past the deadline nothing is read any more, not even a status.
        {.name = "one wait limit past the deadline, 404 still wins", .answer = always(error_answer(404, NOT_FOUND_BODY)),
         .message = NOT_FOUND, .clock_ahead = 150s + WAIT_LIMIT},
        {.name = "more than one wait limit past the deadline", .answer = always(error_answer(404, NOT_FOUND_BODY)),
         .message = DEADLINE, .clock_ahead = 150s + WAIT_LIMIT + 1ns},
        // Every wait for data is bounded; a pause shorter than the wait limit is only a pause.
        {.name = "body stalls longer than the wait limit",
         .answer = always(stalling(ok(pattern_body(4000)), 2000, 5s)),
         .limit = 4000, .expected_size = 4000, .message = NETWORK, .wait_limit = 400ms},
        {.name = "no status line within the wait limit",
         .answer =
             [](const RequestSeen&) {
                 std::this_thread::sleep_for(1500ms);
                 return ok(pattern_body(4000));
             },
         .limit = 4000, .message = NETWORK, .wait_limit = 400ms},
        {.name = "a pause shorter than the wait limit",
         .answer = always(stalling(ok(pattern_body(4000)), 2000, 100ms)),
         .limit = 4000, .expected_size = 4000, .wait_limit = GENEROUS_WAIT},
        // The certificate must be trusted and name the release host.
        {.name = "untrusted certificate", .answer = echo, .message = NETWORK, .certificate = Certificate::Untrusted},
        {.name = "certificate for another host", .answer = echo, .message = NETWORK,
         .certificate = Certificate::WrongHost},
    };
    return cases;
}

}  // namespace

const std::vector<TransportCase>& transport_cases() {
    static const std::vector<TransportCase> cases = make_cases();
    return cases;
}

std::string case_path(std::size_t index) { return "/case/" + std::to_string(index) + "/firmware.bin"; }

Answer case_answer(const RequestSeen& request) {
    const std::string prefix = "/case/";
    std::size_t index = 0;
    if (request.path.starts_with(prefix)) {
        const std::string number = request.path.substr(prefix.size(), request.path.find('/', prefix.size()) - prefix.size());
        if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos) index = std::stoul(number);
        else index = transport_cases().size();
    } else {
        index = transport_cases().size();
    }
    if (index >= transport_cases().size()) return error_answer(404, NOT_FOUND_BODY);
    return transport_cases()[index].answer(request);
}

std::string expected_body(std::size_t index) {
    const TransportCase& c = transport_cases().at(index);
    if (c.body) return *c.body;
    if (c.echoes) return echoed(case_path(index));
    const Answer answer = c.answer(RequestSeen{"GET", case_path(index), {}});
    return answer.body.substr(0, answer.cut_after.value_or(answer.body.size()));
}

CaseOutcome run_case(std::size_t index, std::uint16_t port) {
    const TransportCase& c = transport_cases().at(index);
    ManualClock clock;
    Transport transport(Transport::Seams{clock.function(), c.wait_limit, port});
    clock.advance(c.clock_ahead);
    EventLog log;
    if (c.deadline_passes_during_body) {
        log.emit = [&](OperationEvent event) {
            log.events.push_back(std::move(event));
            clock.advance(std::chrono::seconds(151));
        };
    }
    const std::string origin = c.origin.empty() ? "https://" + std::string(RELEASE_HOST) : c.origin;
    CaseOutcome outcome;
    outcome.message = update_error_of([&] {
        const Bytes body = transport.get(origin + case_path(index) + c.suffix, c.limit, log.emit, c.expected_size);
        outcome.body.assign(as_text(body));
    });
    outcome.progress = log.progress();
    outcome.other_events = log.events.size() - outcome.progress.size();
    return outcome;
}

}  // namespace lumivane::testing
