#pragma once
// Brings the latest published release from the release site into the local cache, checking
// every byte first, or fails with one exact message.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/release.h"
#include "updates/transport.h"

namespace lumivane {

inline constexpr std::string_view DEFAULT_VERSION_URL =
    "https://" LUMIVANE_RELEASE_HOST "/software/esp32-lumivane/version.json";
inline constexpr std::string_view DEFAULT_DOWNLOAD_BASE = DOWNLOAD_BASE;
inline constexpr std::uint64_t MAX_JSON = 262144;     // the version pointer, the site record
inline constexpr std::uint64_t MAX_FILE = 8388608;    // one listed file
inline constexpr std::uint64_t MAX_TOTAL = 25165824;  // all listed files together

// Every site record must list these; the rest of ALLOWED_FILES may be listed.
inline constexpr std::array<std::string_view, 6> REQUIRED_FILES{
    "bootloader.bin", "partitions.bin", "ota_data_initial.bin", "firmware.bin", "release.json", "flash_args.json",
};

// A release that has been downloaded, checked and published. Treated as an immutable value.
struct DownloadedRelease {
    Release release;               // validated, its image bytes in memory
    std::filesystem::path folder;  // the published cache folder "{version}-{nanoseconds}"
};

struct FetchOptions {
    // Built in and not to be changed: any other value is refused.
    std::string version_url = std::string(DEFAULT_VERSION_URL);
    std::string download_base = std::string(DEFAULT_DOWNLOAD_BASE);
    // Offers `get`; by default a new Transport, whose deadline starts with the call.
    SiteGetter* transport = nullptr;
    // The lowest version this call accepts (the anti-rollback test); none: any version.
    std::optional<std::string> minimum_version = std::nullopt;
};

// `cache` is created when missing. Emits "stage" texts, and "progress" through the
// transport. Fails with UpdateError, or with the InstallError of the kit loader or of a
// repeated JSON member.
DownloadedRelease fetch_latest(const std::filesystem::path& cache, const Emit& emit, const FetchOptions& options = {});

namespace messages {
inline constexpr std::string_view ENDPOINTS_FIXED =
    "Адреса загрузки и API v1 встроены в установщик и не переопределяются.";
inline constexpr std::string_view NOT_PUBLISHED = "На сайте нет опубликованного релиза ESP32 Lumivane.";
inline constexpr std::string_view ROLLBACK =
    "Версия сайта старее уже полученной версии. Автоматический откат заблокирован.";
inline constexpr std::string_view BAD_RECORD_LINK = "Неверная ссылка на манифест последней версии.";
inline constexpr std::string_view RECORD_MISMATCH = "Манифест сайта не соответствует выбранному продукту/версии.";
inline constexpr std::string_view BAD_FILE_LIST = "Неверный список файлов релиза.";
inline constexpr std::string_view BAD_ENTRY = "Некорректное имя, размер или SHA-256 файла релиза.";
inline constexpr std::string_view FOREIGN_FILE = "Файл не принадлежит выбранному продукту/версии.";
inline constexpr std::string_view KIT_INCOMPLETE = "Комплект USB-установки неполон или слишком большой.";
inline constexpr std::string_view VERSION_INSIDE = "Версия внутри прошивки не совпала с последней версией сайта.";
inline constexpr std::string_view POINTER_CHANGED =
    "На сайте изменился последний релиз во время загрузки. Повторите проверку.";
inline constexpr std::string_view GENERAL =
    "Не удалось проверить комплект обновления. Прошивка отменена: неполные или неверные метаданные/файлы сайта.";
std::string digest_mismatch(std::string_view name);  // "Не совпала SHA-256 файла {name}. ..."
}  // namespace messages

namespace stages {
inline constexpr std::string_view CHECKING = "Проверка последней версии ESP32 Lumivane на сайте";
std::string downloading(std::string_view version, std::string_view name, std::size_t index, std::size_t count);
std::string done(std::string_view version);
}  // namespace stages

}  // namespace lumivane
