#pragma once
// The installer's only network client: plain HTTPS GET requests to the release site, each
// body returned whole or a failure with the user-facing message. The site's own rules are
// in site_rules.h.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "core/operation_events.h"
#include "updates/site_rules.h"
#include "updates/system_proxy/proxy_route.h"

namespace lumivane {

// A request refused because this process has switched network connections off.
class ConnectionsForbidden : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// From this call on, every request of every Transport in the process fails with
// ConnectionsForbidden carrying `message`, before any connection is attempted. One way only:
// the self-test uses it to prove that it never reaches the network.
void forbid_connections(const std::string& message);

inline constexpr std::chrono::seconds WAIT_LIMIT{15};       // connecting, and every wait for data
inline constexpr std::chrono::seconds FETCH_DEADLINE{150};  // everything one Transport does
inline constexpr std::uint64_t MAX_READ = 65536;            // the largest single body read

namespace messages {
inline constexpr std::string_view SIZE_MISMATCH = "Размер ответа сайта не совпадает с манифестом.";
inline constexpr std::string_view DEADLINE = "Истекло время загрузки обновления.";
inline constexpr std::string_view TOO_LARGE = "Файл обновления превышает допустимый размер.";
inline constexpr std::string_view INCOMPLETE = "Файл загружен не полностью. Прошивка отменена.";
inline constexpr std::string_view NETWORK =
    "Не удалось получить обновление по HTTPS. Проверьте интернет, прокси, дату Windows и доступ к "
    "сайту. Старая версия автоматически не устанавливается.";
// The log line, with its cause as the detail, when the HTTPS client itself cannot be set up;
// the user then reads NETWORK.
inline constexpr std::string_view CLIENT_NOT_STARTED = "Не удалось запустить HTTPS-клиент установщика.";
}  // namespace messages

// The client's redirect policy: every redirect is declined, so no second request is made
// and the redirecting answer is read as an error answer.
struct NoRedirect {
    // Applies the policy to the platform client's handle: a libcurl easy handle, or a
    // WinHTTP request handle on Windows.
    static void apply(void* handle);
};

// Anything that offers `get` with the transport's contract. fetch_latest takes one.
class SiteGetter {
public:
    virtual ~SiteGetter() = default;
    // The whole body, at most `limit` bytes; with `expected_size` exactly that many, with
    // progress reported through `emit`. Fails with UpdateError.
    virtual Bytes get(const std::string& url, std::uint64_t limit, const Emit& emit,
                      std::optional<std::uint64_t> expected_size = std::nullopt) = 0;
};

// The HTTPS GET client of the release site, one object per fetch. Certificates and host
// names are checked against the system's trust store; the system's proxy settings apply.
// Every request opens its own connection and closes it when it ends. libcurl on Linux,
// WinHTTP on Windows (its own certificate checks, and the user's Windows logon for a proxy
// that asks for it); both follow the rules of ResponseReader.
class Transport final : public SiteGetter {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    Transport();
#ifdef LUMIVANE_TEST_SEAMS
    // Test builds only: a clock behind the deadline, a shorter wait limit, the local port
    // that the release host connects to (0: the one of dev_site::port(); on Windows the
    // port of the local site's tunnel), and what stands in for the system's proxy setting
    // (empty: the system is asked).
    struct Seams {
        Clock clock;
        std::chrono::milliseconds wait_limit = WAIT_LIMIT;
        std::uint16_t site_port = 0;
        SystemProxyLookup system_proxy;
    };
    explicit Transport(Seams seams);
#endif
    ~Transport() override;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    Bytes request(const std::string& url, std::uint64_t limit, const Emit& emit,
                  std::optional<std::uint64_t> expected_size = std::nullopt);
    Bytes get(const std::string& url, std::uint64_t limit, const Emit& emit,
              std::optional<std::uint64_t> expected_size = std::nullopt) override {
        return request(url, limit, emit, expected_size);
    }

private:
    struct Opener;
    std::unique_ptr<Opener> opener;  // the configured client
    std::chrono::steady_clock::time_point deadline;
};

}  // namespace lumivane
