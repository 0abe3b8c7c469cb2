#include "core/release.h"

#include <algorithm>
#include <map>

#include "base/digest.h"
#include "base/errors.h"
#include "base/files.h"
#include "core/image_checks.h"
#include "base/json.h"
#include "core/layout.h"
#include "core/partitions.h"
#include "core/text_patterns.h"

namespace lumivane {
namespace fs = std::filesystem;
namespace {

constexpr std::uint64_t MAX_KIT_FILE = 8388608;

JsonValue text(std::string_view value) { return JsonValue::string(std::string(value)); }

void check_identity(const JsonValue& manifest) {
    const std::pair<std::string_view, JsonValue> expected[] = {
        {"schema_version", JsonValue::number(1)},
        {"product_id", text("esp32-lumivane")},
        {"chip", text("esp32")},
        {"flash_bytes_min", JsonValue::number(static_cast<std::int64_t>(KIT_FLASH_BYTES))},
        {"flash_args", text("flash_args.json")},
    };
    for (const auto& [name, value] : expected)
        if (!(manifest.at(name) == value)) throw InstallError("Неподдерживаемый продукт, чип или схема релиза.");
}

JsonValue settings_object() {
    JsonValue::Object members;
    for (const auto& setting : SETTINGS) members.emplace_back(std::string(setting.name), text(setting.value));
    return JsonValue::object(std::move(members));
}

JsonValue flash_files_object() {
    JsonValue::Object members;
    for (const auto& entry : LAYOUT) members.emplace_back(std::string(entry.offset_text), text(entry.file));
    return JsonValue::object(std::move(members));
}

std::uint64_t limit_for(std::uint32_t offset) {
    for (const auto& limit : LIMITS)
        if (limit.offset == offset) return limit.largest_size;
    throw Fault::missing_key(std::to_string(offset));
}

struct KitFile {
    const JsonValue* record;
    Bytes bytes;
};

KitFile& kept(std::map<std::string, KitFile, std::less<>>& files, std::string_view name) {
    const auto found = files.find(name);
    if (found == files.end()) throw Fault::missing_key(std::string(name));
    return found->second;
}

Release load(const fs::path& folder) {
    const fs::path kit = resolve_existing(folder);
    const JsonValue manifest = read_json(read_file(kit / "release.json", MAX_KIT_FILE));

    check_identity(manifest);
    const JsonValue& version_value = manifest.at("version");
    const std::string& version = version_value.as_string();
    if (!is_release_version(version)) throw InstallError("Неверная версия релиза.");
    if (!(manifest.at("lumivane_version") == version_value))
        throw InstallError("Версия шаблона не совпадает с версией релиза.");

    std::map<std::string, KitFile, std::less<>> files;
    for (const JsonValue& record : manifest.at("artifacts").as_array()) {
        const std::string& name = record.at("path").as_string();
        if (!is_safe_file_name(name) || files.contains(name))
            throw InstallError("Небезопасное или повторяющееся имя файла релиза.");
        const fs::path path = resolve_existing(kit / name);
        if (path.parent_path() != kit) throw InstallError("Файл выходит за пределы каталога релиза.");
        const double size = record.at("size").as_double();
        if (!(size > 0 && size <= double(MAX_KIT_FILE)) || double(file_size_of(path)) != size)
            throw InstallError("Неверный размер: " + name);
        Bytes bytes = read_file(path, static_cast<std::uint64_t>(size));
        if (!(record.at("sha256") == JsonValue::string(sha256_hex(bytes))))
            throw InstallError("Не совпадает SHA-256: " + name);
        files.emplace(name, KitFile{&record, std::move(bytes)});
    }

    const JsonValue args = read_json(kept(files, "flash_args.json").bytes);
    if (!(args.at("chip") == text("esp32")) || !(args.at("flash_settings") == settings_object()) ||
        !(args.at("flash_files") == flash_files_object()))
        throw InstallError("Адреса или параметры flash не поддерживаются.");

    Release release{version, {}};
    for (const auto& entry : LAYOUT) {
        KitFile& file = kept(files, entry.file);
        const std::string name(entry.file);
        if (!(file.record->at("flash_offset") == text(entry.offset_text)) ||
            file.bytes.size() > limit_for(entry.offset))
            throw InstallError("Неверный адрес или переполнение раздела: " + name);
        if (name == "bootloader.bin" || name == "firmware.bin") validate_header(file.bytes, name);
        // The validated bytes move into the release: they are what gets written.
        release.images.emplace_back(entry.offset, std::move(file.bytes));
    }
    const auto image = [&](std::string_view file) -> const Bytes& {
        for (std::size_t i = 0; i < LAYOUT.size(); ++i)
            if (LAYOUT[i].file == file) return release.images[i].second;
        throw Fault::missing_key(std::string(file));
    };
    validate_descriptor(image("firmware.bin"), version);
    validate_partitions(image("partitions.bin"));
    const Bytes& ota = image("ota_data_initial.bin");
    if (ota.size() != OTA_DATA_SIZE || std::any_of(ota.begin(), ota.end(), [](std::uint8_t b) { return b != 0xFF; }))
        throw InstallError("OTA-данные не предназначены для первой установки.");
    return release;
}

}  // namespace

Release load_release(const fs::path& folder) {
    try {
        return load(folder);
    } catch (const Fault& fault) {
        throw InstallError("Неполный или неверный комплект релиза: " + fault.description());
    }
}

}  // namespace lumivane
