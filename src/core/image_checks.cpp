#include "core/image_checks.h"

#include <algorithm>

#include "base/errors.h"
#include "base/unpack.h"
#include "esp/image_format.h"

namespace lumivane {
namespace {

constexpr std::uint8_t FLASH_MODE_DIO = 0x02;
constexpr std::uint8_t FLASH_4MB_40MHZ = 0x20;
constexpr std::size_t VERSION_AT = 48, PROJECT_AT = 80, FIELD_SIZE = 32;

// The bytes of a NUL-terminated field, as far as the image reaches.
std::span<const std::uint8_t> field(std::span<const std::uint8_t> data, std::size_t at) {
    if (at >= data.size()) return {};
    auto bytes = data.subspan(at, std::min(FIELD_SIZE, data.size() - at));
    return bytes.first(std::find(bytes.begin(), bytes.end(), 0) - bytes.begin());
}

}  // namespace

void validate_header(std::span<const std::uint8_t> data, const std::string& name) {
    if (data.size() < esp::IMAGE_HEADER_SIZE || data[0] != esp::IMAGE_MAGIC || unpack_u16(data, 12) != 0)
        throw InstallError("Образ не для классического ESP32: " + name);
    if (data[2] != FLASH_MODE_DIO || data[3] != FLASH_4MB_40MHZ)
        throw InstallError("Параметры заголовка образа отличаются: " + name);
    validate_image(data, name);
}

void validate_image(std::span<const std::uint8_t> data, const std::string& name) {
    std::string reason;
    try {
        const auto image = esp::parse_image(data);
        if (image.stored_checksum != image.computed_checksum || image.hash_appended != 1 ||
            image.stored_digest != image.computed_digest)
            reason = "checksum / встроенный SHA-256";
    } catch (const std::exception& fault) {
        reason = fault.what();
    }
    if (!reason.empty()) throw InstallError("Неверная структура или контрольная сумма образа " + name + ": " + reason);
}

void validate_descriptor(std::span<const std::uint8_t> app, const std::string& version) {
    static const std::string mismatch = "Версия/проект внутри firmware.bin не совпадает с release.json.";
    if (unpack_u32(app, 32) != APP_DESC_MAGIC) throw InstallError(mismatch);
    std::string found;
    for (std::uint8_t byte : field(app, VERSION_AT)) {
        if (byte >= 0x80) throw Fault(Fault::Kind::Malformed, "в поле версии приложения есть символы не из ASCII");
        found.push_back(static_cast<char>(byte));
    }
    if (found != version) throw InstallError(mismatch);
    const auto project = field(app, PROJECT_AT);
    if (!std::equal(project.begin(), project.end(), PROJECT_NAME.begin(), PROJECT_NAME.end()))
        throw InstallError(mismatch);
}

}  // namespace lumivane
