#pragma once
// One table of transport cases for both transports: libcurl on Linux against a site in the
// test's own process, WinHTTP under Wine against the same answers served by a Linux program
// (lumivane-transport-case-site) beside it. Each case is a site answer and one request with
// what must come of it; the site tells the cases apart by their paths.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "release-site/site_server.h"
#include "updates/transport.h"

namespace lumivane::testing {

using release_site::Answer;
using release_site::RequestSeen;

// The certificate the site presents: the dev CA's for the release host, one that no trusted
// CA signed, and the dev CA's for another name.
enum class Certificate { Trusted, Untrusted, WrongHost };

struct TransportCase {
    std::string name;
    std::function<Answer(const RequestSeen&)> answer;
    std::uint64_t limit = 100;
    std::optional<std::uint64_t> expected_size;
    std::string message;                          // the failure's message; "" for success
    std::optional<std::string> body;              // on success; by default the body the site sent
    bool echoes = false;                          // the body is the request as the site saw it
    std::optional<std::vector<double>> progress;  // when given, exactly these progress events
    std::chrono::milliseconds wait_limit = WAIT_LIMIT;
    std::chrono::nanoseconds clock_ahead{0};      // the Transport's clock moves on before the request
    bool deadline_passes_during_body = false;     // every progress event moves the clock 151 s on
    Certificate certificate = Certificate::Trusted;
    std::string origin;                           // scheme and authority; "" for https://RELEASE_HOST
    std::string suffix;                           // appended to the URL (queries, fragments)
};

const std::vector<TransportCase>& transport_cases();

// The path of case `index` on the site, and the site's answer to a request, found by its path.
std::string case_path(std::size_t index);
Answer case_answer(const RequestSeen& request);

// The body that case `index` must return when it succeeds.
std::string expected_body(std::size_t index);

// What one request of a case came to.
struct CaseOutcome {
    std::string message;
    std::string body;
    std::vector<double> progress;
    std::size_t other_events = 0;  // events other than progress
};

// Runs case `index` with a new Transport whose release host reaches the site on `port`.
CaseOutcome run_case(std::size_t index, std::uint16_t port);

// The ports of the sites that present each certificate.
struct CaseSitePorts {
    std::uint16_t trusted = 0;
    std::uint16_t untrusted = 0;
    std::uint16_t wrong_host = 0;
    std::uint16_t of(Certificate certificate) const {
        return certificate == Certificate::Trusted ? trusted : certificate == Certificate::Untrusted ? untrusted : wrong_host;
    }
};

}  // namespace lumivane::testing
