#pragma once
// The installer's only network client: plain HTTPS GET requests to the release site, each
// body returned whole or a failure with the user-facing message. Also the site's built-in
// constants, which no setting, option or environment variable can change.
#include <array>
#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/errors.h"
#include "core/operation_events.h"
#include "core/json.h"
#include "updates/site_build.h"
#include "updates/system_proxy/proxy_route.h"

namespace lumivane {

// A failure of the download side; its message is the sentence the window shows.
class UpdateError : public InstallError {
public:
    using InstallError::InstallError;
};

inline constexpr std::string_view RELEASE_HOST = LUMIVANE_RELEASE_HOST;
inline constexpr std::string_view API_BASE = "https://" LUMIVANE_RELEASE_HOST "/api/esp32-installer/v1";
inline constexpr std::string_view PRODUCT_ID = "esp32-lumivane";
inline constexpr std::string_view DOWNLOAD_BASE =
    "https://" LUMIVANE_RELEASE_HOST "/api/esp32-installer/v1/files/esp32-lumivane/";

// The only names a site record may list (order plays no part).
inline constexpr std::array<std::string_view, 10> ALLOWED_FILES{
    "bootloader.bin", "partitions.bin", "ota_data_initial.bin", "firmware.bin", "release.json",
    "flash_args.json", "SHA256SUMS.txt", "INSTALL.md", "ARDUINO_HELP.md", "LUA_HELP.md",
};
bool is_allowed_file(std::string_view name);

// A request refused because this process has switched network connections off.
class ConnectionsForbidden : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// From this call on, every request of every Transport in the process fails with
// ConnectionsForbidden carrying `message`, before any connection is attempted. One way only:
// the self-test uses it to prove that it never reaches the network.
void forbid_connections(const std::string& message);

// Error bodies are judged by at most MAX_API_JSON + 1 bytes.
inline constexpr std::uint64_t MAX_API_JSON = 8192;

inline constexpr std::chrono::seconds WAIT_LIMIT{15};       // connecting, and every wait for data
inline constexpr std::chrono::seconds FETCH_DEADLINE{150};  // everything one Transport does
inline constexpr std::uint64_t MAX_READ = 65536;            // the largest single body read

// The service error table: error code of an error body -> message of the failure.
struct ServiceError {
    std::string_view code;
    std::string_view message;
};
inline constexpr std::array<ServiceError, 3> ERRORS{{
    {"not_found", "Запрошенный файл или маршрут API v1 не опубликован."},
    {"rate_limited", "Слишком много запросов к сайту обновлений. Повторите проверку позже."},
    {"service_unavailable",
     "Сервис установщика на сайте недоступен или ещё не подключён. Установка с сайта заблокирована."},
}};
// The message of `code`; a code outside ERRORS counts as "service_unavailable".
std::string_view service_error_message(std::string_view code);

namespace messages {
inline constexpr std::string_view URL_REFUSED =
    "Обновления разрешены только по HTTPS без реквизитов и параметров в URL.";
inline constexpr std::string_view SIZE_MISMATCH = "Размер ответа сайта не совпадает с манифестом.";
inline constexpr std::string_view DEADLINE = "Истекло время загрузки обновления.";
inline constexpr std::string_view TOO_LARGE = "Файл обновления превышает допустимый размер.";
inline constexpr std::string_view INCOMPLETE = "Файл загружен не полностью. Прошивка отменена.";
inline constexpr std::string_view NETWORK =
    "Не удалось получить обновление по HTTPS. Проверьте интернет, прокси, дату Windows и доступ к "
    "сайту. Старая версия автоматически не устанавливается.";
inline constexpr std::string_view NOT_STABLE = "Сайт должен указывать стабильную версию SemVer, например 2.6.3.";
// The log line, with its cause as the detail, when the HTTPS client itself cannot be set up;
// the user then reads NETWORK.
inline constexpr std::string_view CLIENT_NOT_STARTED = "Не удалось запустить HTTPS-клиент установщика.";
}  // namespace messages

// A stable version: three decimal components without leading zeros, matched against the
// whole text. \d means the ASCII digits only, hence [0-9].
inline constexpr std::string_view STABLE_RE = R"((0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*))";

// (major, minor, patch) as digit strings: the pattern puts no bound on the number of digits,
// so they are compared as numbers written in decimal, never converted to machine integers.
struct SemVer {
    std::string major;
    std::string minor;
    std::string patch;

    friend bool operator==(const SemVer&, const SemVer&) = default;
    friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
};
// Fails with UpdateError messages::NOT_STABLE for anything but a text matching STABLE_RE.
SemVer semver(const JsonValue& value);
SemVer semver(std::string_view text);
bool is_stable_version(std::string_view text);

// Returns `url` unchanged, or fails with UpdateError messages::URL_REFUSED. Tests the text
// only: no name lookup, no traffic.
const std::string& https_url(const std::string& url);

// Where a URL that passed https_url goes: its host name (an IPv6 literal without brackets)
// and the path that the request line carries ("/" when the URL has none). An empty user
// part, an empty query and an empty fragment leave nothing behind.
struct RequestTarget {
    std::string host;
    std::string path;
};
RequestTarget request_target(const std::string& url);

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
    // that the release host connects to (0: the build's own; on Windows the port of the
    // local site's tunnel), and what stands in for the system's proxy setting (empty: the
    // system is asked).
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
