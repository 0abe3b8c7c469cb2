#pragma once
// The release site's built-in rules: its host and addresses, the files a release may list,
// the service error table, the URL policy and stable versions. Pure text rules, no traffic;
// no setting, option or environment variable can change them.
#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/json.h"
#include "updates/site_build.h"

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

// Error bodies are judged by at most MAX_API_JSON + 1 bytes.
inline constexpr std::uint64_t MAX_API_JSON = 8192;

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
inline constexpr std::string_view NOT_STABLE = "Сайт должен указывать стабильную версию SemVer, например 2.6.3.";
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

}  // namespace lumivane
