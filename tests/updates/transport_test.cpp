// The libcurl transport against a TLS server in this process: what only an in-process site
// shows (what it was sent), the dev build's direct route and the proxy choice. The answers'
// rules are the shared table of transport_table_test.cpp.
#include <gtest/gtest.h>

#include "updates/local_site.h"

namespace lumivane::testing {
namespace {

using namespace std::chrono_literals;

const std::string URL_REFUSED = "Обновления разрешены только по HTTPS без реквизитов и параметров в URL.";
const std::string NETWORK =
    "Не удалось получить обновление по HTTPS. Проверьте интернет, прокси, дату Windows и доступ к сайту. "
    "Старая версия автоматически не устанавливается.";

const std::string FILE_URL = site_url("/api/esp32-installer/v1/files/esp32-lumivane/2.6.3/firmware.bin");

Answer ok(std::string body) {
    Answer answer;
    answer.body = std::move(body);
    return answer;
}

TEST(Transport, RefusedUrlSendsNothing) {
    LocalSite site([](const RequestSeen&) { return ok("x"); });
    Transport transport(site.seams());
    EventLog log;
    for (const auto& path : {"/x?a=1", "/x#f"})
        EXPECT_EQ(update_error_of([&] { transport.get(site_url(path), 10, log.emit); }), URL_REFUSED);
    EXPECT_EQ(update_error_of([&] { transport.get("http://" + std::string(RELEASE_HOST) + "/x", 10, log.emit); }),
              URL_REFUSED);
    EXPECT_TRUE(site.requests().empty());
}

TEST(Transport, ServerCertificateMustBeTrustedAndForTheReleaseHost) {
    for (const auto& [cert, key] : {std::pair{LUMIVANE_DEV_UNTRUSTED_CERT, LUMIVANE_DEV_UNTRUSTED_KEY},
                                    std::pair{LUMIVANE_DEV_WRONG_HOST_CERT, LUMIVANE_DEV_WRONG_HOST_KEY}}) {
        LocalSite site([](const RequestSeen&) { return ok("x"); }, cert, key);
        Transport transport(site.seams());
        EventLog log;
        EXPECT_EQ(update_error_of([&] { transport.get(FILE_URL, 10, log.emit); }), NETWORK) << cert;
        EXPECT_TRUE(site.requests().empty()) << cert;
    }
}

// A test site's port is its own: a second server on it fails to start, and every request
// still reaches the first.
TEST(LocalSitePort, ASecondServerOnATakenPortFailsToStart) {
    LocalSite first([](const RequestSeen&) { return ok("first"); });
    SiteServer second(LUMIVANE_DEV_SERVER_CERT, LUMIVANE_DEV_SERVER_KEY, [](const RequestSeen&) { return ok("second"); });
    EXPECT_THROW(second.start("127.0.0.1", first.port()), std::runtime_error);

    Transport transport(first.seams());
    EventLog log;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(as_text(transport.get(FILE_URL, 100, log.emit)), "first");
    EXPECT_TRUE(second.requests().empty());
}

void clear_variable(const char* name) {
#ifdef _WIN32
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
}

TEST(Transport, AsksForTheSystemProxyOnceAndKeepsTheDevSiteDirect) {
    // libcurl's own variables would take the choice away from the system's setting.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) clear_variable(name);
    LocalSite site([](const RequestSeen&) { return ok("hello"); });
    std::vector<ProxyQuery> asked;
    Transport::Seams seams = site.seams();
    // A proxy that answers nobody: the release host of a dev build must not go through it.
    seams.system_proxy = [&](const ProxyQuery& query) {
        asked.push_back(query);
        return std::optional<ProxyRoute>(ProxyRoute{"http://127.0.0.1:1"});
    };
    Transport transport(seams);
    EventLog log;
    EXPECT_EQ(update_error_of([&] { transport.get(site_url("/x?a=1"), 10, log.emit); }), URL_REFUSED);
    EXPECT_TRUE(asked.empty());  // nothing is asked for a request that is never sent
    EXPECT_EQ(as_text(transport.get(site_url("/a"), 100, log.emit)), "hello");
    EXPECT_EQ(as_text(transport.get(site_url("/b"), 100, log.emit)), "hello");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].url, std::string(API_BASE));
    EXPECT_EQ(asked[0].scheme, "https");
    EXPECT_EQ(asked[0].host, std::string(RELEASE_HOST));
    EXPECT_EQ(asked[0].port, 443);
    EXPECT_EQ(site.requests().size(), 2u);
}

TEST(Transport, NoServerIsANetworkFault) {
    std::uint16_t port = 0;
    {
        LocalSite site([](const RequestSeen&) { return ok("x"); });
        port = site.port();
    }
    Transport transport(Transport::Seams{{}, 1s, port});
    EventLog log;
    EXPECT_EQ(update_error_of([&] { transport.get(FILE_URL, 10, log.emit); }), NETWORK);
}

}  // namespace
}  // namespace lumivane::testing

namespace lumivane {
namespace {

// The switch is one-way for the whole process, so it is tested in a child process.
TEST(ConnectionGuardDeathTest, RefusesEveryRequestWithItsOwnMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            forbid_connections("Self-test must never open serial ports");
            forbid_connections("a second call changes nothing");
            Transport transport;
            try {
                transport.get(std::string(API_BASE) + "/ping", 100, [](OperationEvent) {});
            } catch (const ConnectionsForbidden& refusal) {
                std::fprintf(stderr, "%s\n", refusal.what());
                std::exit(std::string(refusal.what()) == "Self-test must never open serial ports" ? 0 : 1);
            }
            std::exit(2);
        },
        ::testing::ExitedWithCode(0), "Self-test must never open serial ports");
}

}  // namespace
}  // namespace lumivane
