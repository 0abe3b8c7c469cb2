// The one table of transport cases (transport_cases.cpp) against this system's transport,
// and the URL rules that every request passes first. Built into the Linux test with sites
// in its own process and into the Windows test with sites served from beside Wine.
#include <gtest/gtest.h>

#include <cctype>

#include "updates/transport_cases.h"
#include "updates/transport_support.h"

namespace lumivane::testing {

// Where the sites of the table listen; each test program says so in a file of its own.
CaseSitePorts case_site_ports();

namespace {

const std::string URL_REFUSED = std::string(messages::URL_REFUSED);

class TransportTable : public ::testing::TestWithParam<std::size_t> {};

TEST_P(TransportTable, EachCaseEndsAsItShould) {
    const std::size_t index = GetParam();
    const TransportCase& c = transport_cases()[index];
    const CaseOutcome outcome = run_case(index, case_site_ports().of(c.certificate));
    EXPECT_EQ(outcome.message, c.message);
    if (c.message.empty()) {
        EXPECT_EQ(outcome.body, expected_body(index));
    }
    if (c.progress) {
        EXPECT_EQ(outcome.progress, *c.progress);
    }
    if (!c.expected_size) {
        EXPECT_TRUE(outcome.progress.empty());
    }
    for (const double percent : outcome.progress) {
        EXPECT_GT(percent, 0.0);
        EXPECT_LE(percent, 100.0);
    }
    EXPECT_EQ(outcome.other_events, 0u);  // the transport emits progress and nothing else
}

std::string test_name(const ::testing::TestParamInfo<std::size_t>& info) {
    std::string name;
    for (const char c : transport_cases()[info.param].name)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return std::to_string(info.param) + "_" + name;
}

INSTANTIATE_TEST_SUITE_P(Cases, TransportTable, ::testing::Range<std::size_t>(0, transport_cases().size()), test_name);

TEST(HttpsUrl, RefusesEverythingButPlainHttpsToPort443) {
    const std::vector<std::string> refused = {
        "http://releases.lumivane.example/x",
        "ftp://releases.lumivane.example/x",
        "releases.lumivane.example/x",
        "https:///x",
        "https://",
        "https://user@releases.lumivane.example/x",
        "https://user:secret@releases.lumivane.example/x",
        "https://:secret@releases.lumivane.example/x",
        "https://releases.lumivane.example/x#part",
        "https://releases.lumivane.example/x?v=1",
        "https://releases.lumivane.example:8443/x",
        "https://releases.lumivane.example:80/x",
        "https://releases.lumivane.example:44a/x",
        "https://releases.lumivane.example\\@evil.example/x",
    };
    for (const auto& url : refused)
        EXPECT_EQ(update_error_of([&] { https_url(url); }), URL_REFUSED) << url;

    const std::vector<std::string> accepted = {
        "https://releases.lumivane.example/x",
        "HTTPS://releases.lumivane.example/x",
        "https://releases.lumivane.example:443/x",
        "https://releases.lumivane.example",
        "https://releases.lumivane.example/x?",
        "https://releases.lumivane.example/x#",
        "https://@releases.lumivane.example/x",
    };
    for (const auto& url : accepted) {
        EXPECT_EQ(update_error_of([&] { https_url(url); }), "") << url;
        EXPECT_EQ(&https_url(url), &url);
    }
}

TEST(HttpsUrl, RequestTargetIsTheHostAndThePath) {
    const std::string host(RELEASE_HOST);
    const std::vector<std::pair<std::string, RequestTarget>> cases = {
        {"https://" + host + "/a/b.json", {host, "/a/b.json"}},
        {"HTTPS://" + host + ":443/b", {host, "/b"}},
        {"https://@" + host + "/c", {host, "/c"}},
        {"https://" + host, {host, "/"}},
        {"https://" + host + "/x?", {host, "/x"}},
        {"https://" + host + "/x#", {host, "/x"}},
        {"https://[::1]:443/v", {"::1", "/v"}},
    };
    for (const auto& [url, target] : cases) {
        const RequestTarget got = request_target(url);
        EXPECT_EQ(got.host, target.host) << url;
        EXPECT_EQ(got.path, target.path) << url;
    }
    EXPECT_EQ(update_error_of([&] { request_target("https://" + host + "/x?a=1"); }), URL_REFUSED);
}

}  // namespace
}  // namespace lumivane::testing
