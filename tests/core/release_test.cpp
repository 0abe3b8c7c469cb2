/*
 * Checks load_release on kits built by kitgen::make_kit and written to a temporary folder. A row
 * edits the kit in memory and then, optionally, the written folder, and the loader's error text,
 * or "accepted", is compared with the expected one. The rows about number forms also run under
 * CommaLocale. Further tests pin the prefix of the incomplete-kit message where the rest is the
 * program's own fault text. Others check that the loaded Release owns its image bytes in flash
 * order and that every supported version form is accepted.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "base/errors.h"
#include "core/release.h"
#include "kitgen/kit_builder.h"
#include "support/comma_locale.h"
#include "support/temp_dir.h"

namespace lumivane {
namespace {

namespace fs = std::filesystem;
using kitgen::Kit;
using Json = nlohmann::ordered_json;

// Only InstallError is caught; any other exception escapes and fails the test, so each rejection a
// row expects must arrive as an InstallError.
std::string outcome(const fs::path& folder) {
    try {
        load_release(folder);
        return "accepted";
    } catch (const InstallError& error) {
        return error.what();
    }
}

void write_text(const fs::path& path, const std::string& text) {
    // Binary mode writes the text byte for byte, with no newline translation.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Returns a reference into the manifest so callers edit the record in place; a path not listed
// throws std::out_of_range.
Json& artifact(Kit& kit, const std::string& name) {
    for (auto& record : kit.manifest["artifacts"])
        if (record["path"] == name) return record;
    throw std::out_of_range(name);
}

// Replaces a file's bytes and keeps the manifest's size and digest in step.
void replace_file(Kit& kit, const std::string& name, Bytes bytes) {
    kit.file(name).bytes = std::move(bytes);
    // The flash offsets are saved by path before refresh_manifest and written back after it.
    // Whatever it does to them, each record ends with the offset it had before, and a record that
    // had none ends without one.
    const Json flash_offsets = [&] {
        Json offsets;
        for (const auto& record : kit.manifest["artifacts"])
            if (record.contains("flash_offset")) offsets[record["path"].get<std::string>()] = record["flash_offset"];
        return offsets;
    }();
    kit.refresh_manifest();
    for (auto& record : kit.manifest["artifacts"]) {
        const auto name_of = record["path"].get<std::string>();
        if (flash_offsets.contains(name_of)) record["flash_offset"] = flash_offsets[name_of];
        else record.erase("flash_offset");
    }
}

// Goes through replace_file, so the listed size and digest of flash_args.json match the new bytes.
void set_flash_args(Kit& kit, const Json& args) { replace_file(kit, "flash_args.json", kitgen::json_bytes(args)); }

// Parses the kit's current flash_args.json into an ordered_json, which keeps member order when it
// is written back.
Json default_flash_args(const Kit& kit) {
    const Bytes& bytes = kit.file("flash_args.json").bytes;
    return Json::parse(bytes.begin(), bytes.end());
}

const std::string incomplete = "Неполный или неверный комплект релиза: ";

struct Case {
    const char* name;
    std::function<void(Kit&)> change_kit;
    std::function<void(const fs::path&)> change_folder;
    std::string expected;
    // Marks rows that create symbolic links, so they can be skipped where links cannot be made.
    bool needs_links = false;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Wine cannot make symbolic links; the cases that need them are skipped there.
bool links_unavailable(const Case& c) {
    // The probe makes its own temporary folder and runs only for rows that need links.
    if (!c.needs_links) return false;
    testing::TempDir temp;
    return !testing::symbolic_links_work(temp.path());
}
// Expands to an if statement ending in GTEST_SKIP, which returns from the test body, so it must
// stand as a statement of its own before the checks.
#define SKIP_WITHOUT_LINKS(c) \
    if (links_unavailable(c)) GTEST_SKIP() << "this system cannot make symbolic links (Wine cannot)"

// The loader's verdict on a generated kit after the case's changes.
std::string verdict_of(const Case& c) {
    // The kit folder is a child of temp so rows may also write next to it, as LinkOutOfFolder
    // does. Kit edits run before write_kit and folder edits after it, so the latter can put on
    // disk what the manifest does not describe.
    testing::TempDir temp;
    Kit kit = kitgen::make_kit({.version = "1.2.3", .app_size = 8192});
    if (c.change_kit) c.change_kit(kit);
    const fs::path folder = temp / "kit";
    kitgen::write_kit(kit, folder);
    if (c.change_folder) c.change_folder(folder);
    return outcome(folder);
}

class KitLoader : public ::testing::TestWithParam<Case> {};

TEST_P(KitLoader, GivesTheExpectedVerdict) {
    SKIP_WITHOUT_LINKS(GetParam());
    EXPECT_EQ(verdict_of(GetParam()), GetParam().expected);
}

// The toolkit sets the C library's locale from the environment; under a decimal comma the
// manifest's numbers must keep their value.
class KitLoaderUnderCommaLocale : public ::testing::TestWithParam<Case> {};

TEST_P(KitLoaderUnderCommaLocale, GivesTheExpectedVerdict) {
    SKIP_WITHOUT_LINKS(GetParam());
    // Set before verdict_of runs, so building, writing and loading the kit all happen under the
    // comma locale.
    testing::CommaLocale locale;
    EXPECT_EQ(verdict_of(GetParam()), GetParam().expected);
}

auto manifest_member(const std::string& name, Json value) {
    return [=](Kit& kit) { kit.manifest[name] = value; };
}
auto remove_member(const std::string& name) {
    return [=](Kit& kit) { kit.manifest.erase(name); };
}
// Sets both version members, so the check that they agree cannot fire first and the row tests the
// version form alone.
auto version_case(const std::string& version) {
    return [=](Kit& kit) {
        kit.manifest["version"] = version;
        kit.manifest["lumivane_version"] = version;
    };
}
// Like the other helpers here, returns a lambda holding copies of its arguments, so a row keeps
// them after the helper returns.
auto artifact_member(const std::string& file, const std::string& member, Json value) {
    return [=](Kit& kit) { artifact(kit, file)[member] = value; };
}
auto add_artifact(Json record) {
    return [=](Kit& kit) { kit.manifest["artifacts"].push_back(record); };
}
// Removes only the first record with that path; the list stays unchanged if none matches.
auto drop_artifact(const std::string& file) {
    return [=](Kit& kit) {
        auto& list = kit.manifest["artifacts"];
        for (auto it = list.begin(); it != list.end(); ++it)
            if ((*it)["path"] == file) {
                list.erase(it);
                return;
            }
    };
}
// The bytes are plain filler; replace_file keeps size and digest consistent, so only the loader's
// checks on the content or on the slot size can reject them.
auto sized_file(const std::string& file, std::size_t size, std::uint8_t fill) {
    return [=](Kit& kit) { replace_file(kit, file, Bytes(size, fill)); };
}
auto flash_args_change(std::function<void(Json&)> change) {
    return [=](Kit& kit) {
        Json args = default_flash_args(kit);
        change(args);
        set_flash_args(kit, args);
    };
}
// Overwrites release.json after the kit is written, so the kit's manifest is not used at all.
auto raw_manifest(std::string text) {
    return [=](const fs::path& folder) { write_text(folder / "release.json", text); };
}

// The verdicts pin the loader's check order. A well-formed version that differs from the one built
// into firmware.bin, as 01.2.3, reaches the firmware comparison. The first listing of a name is
// checked fully before its repeat is seen, and the bootloader before the partition table. Slots
// follow from the offsets: 0x8000 - 0x1000 = 28672 bytes for the bootloader and 0x10000 - 0xE000 =
// 8192 for OTA data. One byte more overflows, while a filled slot passes the size check and fails
// only at the image check.
INSTANTIATE_TEST_SUITE_P(
    Kits, KitLoader,
    ::testing::Values(
        Case{"Generated", {}, {}, "accepted"},
        Case{"ManifestWithByteOrderMark", {},
             [](const fs::path& f) {
                 // Reads the manifest as written and puts one byte order mark in front, which the
                 // loader accepts.
                 std::ifstream in(f / "release.json", std::ios::binary);
                 std::string text((std::istreambuf_iterator<char>(in)), {});
                 write_text(f / "release.json", "\xEF\xBB\xBF" + text);
             },
             "accepted"},
        Case{"ManifestRepeatsNestedMember", {}, raw_manifest(R"({"artifacts":[{"path":"a","path":"b"}]})"),
             "Повторяющийся ключ JSON: path"},
        Case{"EmptyManifestObject", {}, raw_manifest("{}"), incomplete + "'schema_version'"},
        // As large as a kit file may be, and nothing but opening brackets: refused at the
        // nesting limit, before it can cost memory.
        Case{"ManifestNestedTooDeep", {},
             [](const fs::path& f) { write_text(f / "release.json", std::string(8u << 20, '[')); },
             incomplete + "неверный JSON: ошибка разбора в строке 1, столбце 10001: вложенность превышает "
                          "10\u00A0000 уровней (символ 10001)"},
        Case{"SchemaTwoAndNoProduct",
             [](Kit& k) {
                 k.manifest["schema_version"] = 2;
                 k.manifest.erase("product_id");
             },
             {}, "Неподдерживаемый продукт, чип или схема релиза."},
        Case{"SchemaAsText", manifest_member("schema_version", "1"), {}, "Неподдерживаемый продукт, чип или схема релиза."},
        Case{"SchemaAsTrue", manifest_member("schema_version", true), {}, "Неподдерживаемый продукт, чип или схема релиза."},
        Case{"OtherChip", manifest_member("chip", "esp32s3"), {}, "Неподдерживаемый продукт, чип или схема релиза."},
        Case{"EightMegabytes", manifest_member("flash_bytes_min", 8388608), {},
             "Неподдерживаемый продукт, чип или схема релиза."},
        Case{"NoFlashArgsMember", remove_member("flash_args"), {}, incomplete + "'flash_args'"},
        Case{"VersionLeadingZero", version_case("01.2.3"), {}, "Версия/проект внутри firmware.bin не совпадает с release.json."},
        Case{"VersionTwoParts", version_case("1.2"), {}, "Неверная версия релиза."},
        Case{"VersionLetterInFront", version_case("v1.2.3"), {}, "Неверная версия релиза."},
        Case{"VersionLoneHyphen", version_case("1.2.3-"), {}, "Неверная версия релиза."},
        Case{"VersionTrailingSpace", version_case("1.2.3 "), {}, "Неверная версия релиза."},
        Case{"VersionNonAsciiDigits", version_case("1.2.\xD9\xA3"), {}, "Неверная версия релиза."},
        Case{"TemplateVersionDiffers", manifest_member("lumivane_version", "1.2.4"), {},
             "Версия шаблона не совпадает с версией релиза."},
        Case{"NameWithSlash", artifact_member("INSTALL.md", "path", "docs/INSTALL.md"), {},
             "Небезопасное или повторяющееся имя файла релиза."},
        Case{"NameWithBackslash", artifact_member("INSTALL.md", "path", "..\\INSTALL.md"), {},
             "Небезопасное или повторяющееся имя файла релиза."},
        Case{"NameDotDot", artifact_member("INSTALL.md", "path", ".."), {}, "Файл выходит за пределы каталога релиза."},
        Case{"NameDot", artifact_member("INSTALL.md", "path", "."), {}, "Файл выходит за пределы каталога релиза."},
        Case{"ListedTwice", [](Kit& k) { k.manifest["artifacts"].push_back(artifact(k, "INSTALL.md")); }, {},
             "Небезопасное или повторяющееся имя файла релиза."},
        Case{"ListedTwiceSecondTestedAfterFirst",
             [](Kit& k) {
                 // The appended copy keeps the true size while the first listing gets size 1; the
                 // size error shows the first record is checked before the repeat is found.
                 Json copy = artifact(k, "INSTALL.md");
                 artifact(k, "INSTALL.md")["size"] = 1;
                 k.manifest["artifacts"].push_back(copy);
             },
             {}, "Неверный размер: INSTALL.md"},
        Case{"LinkOutOfFolder", add_artifact({{"path", "outside"}, {"size", 1}, {"sha256", std::string(64, '0')}}),
             [](const fs::path& f) {
                 // The link target lies in the kit folder's parent, outside the kit.
                 write_text(f.parent_path() / "secret", "x");
                 fs::create_symlink(f.parent_path() / "secret", f / "outside");
             },
             "Файл выходит за пределы каталога релиза.", true},
        Case{"LinkIntoSubfolder", add_artifact({{"path", "inner"}, {"size", 1}, {"sha256", std::string(64, '0')}}),
             [](const fs::path& f) {
                 fs::create_directory(f / "sub");
                 write_text(f / "sub" / "file", "x");
                 // A link into a subfolder is refused like one leaving the kit, while a link to a
                 // file directly in the folder passes the path checks and fails only at its listed
                 // size of 0.
                 fs::create_symlink(f / "sub" / "file", f / "inner");
             },
             "Файл выходит за пределы каталога релиза.", true},
        Case{"LinkWithinFolderIsFine", add_artifact({{"path", "alias"}, {"size", 0}, {"sha256", ""}}),
             [](const fs::path& f) { fs::create_symlink(f / "INSTALL.md", f / "alias"); }, "Неверный размер: alias", true},
        Case{"SizeZeroEmptyFile", [](Kit& k) { replace_file(k, "INSTALL.md", {}); }, {}, "Неверный размер: INSTALL.md"},
        Case{"SizeOverLimit", artifact_member("INSTALL.md", "size", 8388609), {}, "Неверный размер: INSTALL.md"},
        Case{"SizeOneOff", [](Kit& k) { artifact(k, "INSTALL.md")["size"] = k.file("INSTALL.md").bytes.size() + 1; },
             {}, "Неверный размер: INSTALL.md"},
        Case{"DigestUpperCase",
             [](Kit& k) {
                 // The upper-cased digest no longer matches, so the comparison is exact and
                 // expects lowercase hex.
                 std::string digest = artifact(k, "INSTALL.md")["sha256"];
                 for (auto& c : digest) c = static_cast<char>(std::toupper(c));
                 artifact(k, "INSTALL.md")["sha256"] = digest;
             },
             {}, "Не совпадает SHA-256: INSTALL.md"},
        Case{"ContentChangedAfterListing", {},
             [](const fs::path& f) {
                 // Opening with in and out writes over the first byte without truncating, so the
                 // size still matches and only the digest differs.
                 std::fstream file(f / "INSTALL.md", std::ios::in | std::ios::out | std::ios::binary);
                 file.put('X');
             },
             "Не совпадает SHA-256: INSTALL.md"},
        Case{"FlashArgsNotListed", drop_artifact("flash_args.json"), {}, incomplete + "'flash_args.json'"},
        Case{"FlashSettingsFourthMember", flash_args_change([](Json& a) { a["flash_settings"]["extra"] = 1; }), {},
             "Адреса или параметры flash не поддерживаются."},
        Case{"FlashSettingsReordered",
             flash_args_change([](Json& a) {
                 // The same three settings in another order are accepted, so member order within
                 // flash_settings does not matter.
                 a["flash_settings"] = {{"flash_freq", "40m"}, {"flash_mode", "dio"}, {"flash_size", "4MB"}};
             }),
             {}, "accepted"},
        Case{"FlashFilesFifthMember", flash_args_change([](Json& a) { a["flash_files"]["0x9000"] = "nvs.bin"; }), {},
             "Адреса или параметры flash не поддерживаются."},
        Case{"FlashFilesUpperCaseOffset",
             flash_args_change([](Json& a) {
                 // Only the case of the offset key changes, so offsets in flash_files must be
                 // written in lowercase hex.
                 a["flash_files"].erase("0xe000");
                 a["flash_files"]["0xE000"] = "ota_data_initial.bin";
             }),
             {}, "Адреса или параметры flash не поддерживаются."},
        Case{"FlashArgsOtherChip", flash_args_change([](Json& a) { a["chip"] = "esp32s2"; }), {},
             "Адреса или параметры flash не поддерживаются."},
        Case{"BootloaderNotListed", drop_artifact("bootloader.bin"), {}, incomplete + "'bootloader.bin'"},
        Case{"OffsetWithLeadingZero", artifact_member("bootloader.bin", "flash_offset", "0x01000"), {},
             "Неверный адрес или переполнение раздела: bootloader.bin"},
        Case{"OffsetInDecimal", artifact_member("bootloader.bin", "flash_offset", 4096), {},
             "Неверный адрес или переполнение раздела: bootloader.bin"},
        Case{"BootloaderFillsItsSlot", sized_file("bootloader.bin", 28672, 0xE9), {},
             "Образ не для классического ESP32: bootloader.bin"},
        Case{"BootloaderOverflowsItsSlot", sized_file("bootloader.bin", 28673, 0xE9), {},
             "Неверный адрес или переполнение раздела: bootloader.bin"},
        Case{"ApplicationFillsItsSlot",
             [](Kit& k) {
                 // A real image of the kit's version filling the slot exactly, so every image
                 // check passes; 1900545 raw bytes in the next row overflow by one.
                 replace_file(k, "firmware.bin", kitgen::build_image(kitgen::firmware_spec("1.2.3", 1900544,
                                                                                           kitgen::SegmentShape::Aligned)));
             },
             {}, "accepted"},
        Case{"ApplicationOverflowsItsSlot", sized_file("firmware.bin", 1900545, 0xE9), {},
             "Неверный адрес или переполнение раздела: firmware.bin"},
        Case{"BadBootloaderAndBadTableReportsBootloader",
             [](Kit& k) {
                 // Both files are broken, header byte 2 of the bootloader and the whole partition
                 // table; the message names the bootloader.
                 Bytes bootloader = k.file("bootloader.bin").bytes;
                 bootloader[2] = 0x00;
                 replace_file(k, "bootloader.bin", bootloader);
                 replace_file(k, "partitions.bin", Bytes(3072, 0x00));
             },
             {}, "Параметры заголовка образа отличаются: bootloader.bin"},
        Case{"FirmwareOfOtherVersion",
             [](Kit& k) {
                 // A valid image built for 1.2.4 under a 1.2.3 manifest.
                 replace_file(k, "firmware.bin", kitgen::build_image(kitgen::firmware_spec("1.2.4", 8192,
                                                                                           kitgen::SegmentShape::Aligned)));
             },
             {}, "Версия/проект внутри firmware.bin не совпадает с release.json."},
        Case{"PartitionTableWithoutMd5",
             [](Kit& k) { replace_file(k, "partitions.bin", kitgen::partition_table(kitgen::pinned_partitions(), false)); },
             {}, "Нет контрольной суммы таблицы разделов."},
        Case{"OtaDataHalfSize", sized_file("ota_data_initial.bin", 4096, 0xFF), {},
             "OTA-данные не предназначены для первой установки."},
        Case{"OtaDataOneZero",
             [](Kit& k) {
                 // Otherwise all 0xFF, the full 8192 bytes; a single zero byte is enough to refuse
                 // it.
                 Bytes ota(8192, 0xFF);
                 ota[100] = 0;
                 replace_file(k, "ota_data_initial.bin", ota);
             },
             {}, "OTA-данные не предназначены для первой установки."},
        Case{"OtaDataOverflowsItsSlot", sized_file("ota_data_initial.bin", 8193, 0xFF), {},
             "Неверный адрес или переполнение раздела: ota_data_initial.bin"}),
    [](const auto& info) { return info.param.name; });

// Numbers written with a point: equal by value where the manifest names a value, and a
// listed size must equal the file's size exactly.
const Case NUMBER_FORMS[] = {
    Case{"SchemaAsOnePointZero", manifest_member("schema_version", 1.0), {}, "accepted"},
    Case{"FlashBytesWithPoint", manifest_member("flash_bytes_min", 4194304.0), {}, "accepted"},
    Case{"SizeWithPointZero",
         [](Kit& k) { artifact(k, "INSTALL.md")["size"] = static_cast<double>(k.file("INSTALL.md").bytes.size()); },
         {}, "accepted"},
    Case{"SizeWithHalf",
         [](Kit& k) { artifact(k, "INSTALL.md")["size"] = k.file("INSTALL.md").bytes.size() + 0.5; }, {},
         "Неверный размер: INSTALL.md"},
    Case{"SizeJustBelow",
         [](Kit& k) { artifact(k, "INSTALL.md")["size"] = k.file("INSTALL.md").bytes.size() - 0.25; }, {},
         "Неверный размер: INSTALL.md"},
};
// The same number-form rows are registered for both fixtures, so each runs in the C locale and
// under CommaLocale; the two suites keep their test names apart.
INSTANTIATE_TEST_SUITE_P(NumberForms, KitLoader, ::testing::ValuesIn(NUMBER_FORMS),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(NumberForms, KitLoaderUnderCommaLocale, ::testing::ValuesIn(NUMBER_FORMS),
                         [](const auto& info) { return info.param.name; });

// Cases whose expected text is a fault description written by this program: only the
// message's fixed part is pinned.
TEST(KitLoaderFaults, FaultsBecomeTheIncompleteKitMessage) {
    // One TempDir for all rows of this single test; each row gets its own numbered folder inside
    // it.
    testing::TempDir temp;
    const struct {
        const char* name;
        std::function<void(Kit&)> change;
        std::function<void(const fs::path&)> change_folder;
        const char* reason_part;
    } cases[] = {
        {"NotJson", {}, raw_manifest("{\"schema_version\": 1,"), "неверный JSON"},
        {"VersionAsNumber", manifest_member("version", 1.2), {}, "в JSON ожидается текст, а здесь число"},
        {"ArtifactsNotArray", manifest_member("artifacts", Json::object()), {}, "в JSON ожидается массив, а здесь объект"},
        {"NameNotText", artifact_member("INSTALL.md", "path", 5), {}, "в JSON ожидается текст, а здесь число"},
        {"ListedFileMissing", add_artifact({{"path", "NOTES.md"}, {"size", 1}, {"sha256", ""}}), {}, "NOTES.md"},
        {"SizeAsText", artifact_member("INSTALL.md", "size", "10"), {}, "в JSON ожидается число, а здесь текст"},
        {"NoManifest", {}, [](const fs::path& f) { fs::remove(f / "release.json"); }, "release.json"},
    };
    int index = 0;
    for (const auto& c : cases) {
        Kit kit = kitgen::make_kit({.version = "1.2.3", .app_size = 8192});
        if (c.change) c.change(kit);
        const fs::path folder = temp / std::to_string(index++);
        kitgen::write_kit(kit, folder);
        if (c.change_folder) c.change_folder(folder);
        const std::string verdict = outcome(folder);
        // rfind with position 0 searches only at the start, so this is a starts-with test for the
        // incomplete-kit prefix.
        EXPECT_EQ(verdict.rfind(incomplete, 0), 0u) << c.name << ": " << verdict;
        EXPECT_NE(verdict.find(c.reason_part), std::string::npos) << c.name << ": " << verdict;
    }
    // A folder that does not exist also yields the incomplete-kit message.
    EXPECT_EQ(outcome(temp / "no-such-folder").rfind(incomplete, 0), 0u);
}

TEST(KitLoaderResult, HoldsTheImagesInFlashOrderAndOutlivesTheFolder) {
    testing::TempDir temp;
    const Kit kit = kitgen::make_kit({.version = "2.6.3", .app_size = 65536, .shape = kitgen::SegmentShape::Tiny});
    kitgen::write_kit(kit, temp / "kit");
    const Release release = load_release(temp / "kit");
    EXPECT_EQ(release.version, "2.6.3");
    // Four images ordered by flash offset, each paired with its bytes.
    ASSERT_EQ(release.images.size(), 4u);
    const std::pair<std::uint32_t, const char*> expected[] = {
        {0x1000, "bootloader.bin"}, {0x8000, "partitions.bin"}, {0xE000, "ota_data_initial.bin"}, {0x10000, "firmware.bin"}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(release.images[i].first, expected[i].first);
        EXPECT_EQ(release.images[i].second, kit.file(expected[i].second).bytes);
    }
    // The folder is removed before the last check, so the Release must hold the image bytes itself
    // rather than read them from disk later.
    fs::remove_all(temp / "kit");
    EXPECT_EQ(release.images[3].second, kit.file("firmware.bin").bytes);
}

TEST(KitLoaderResult, AcceptsEveryVersionForm) {
    // Forms with a pre-release part, build metadata, both, and hyphenated identifiers; each gets a
    // fresh folder.
    for (const char* version : {"1.2.3", "1.2.3-rc.1", "1.2.3+build.5", "1.2.3-rc.1+b", "10.20.30-a-b.c"}) {
        testing::TempDir temp;
        kitgen::write_kit(kitgen::make_kit({.version = version, .app_size = 8192}), temp / "kit");
        EXPECT_EQ(outcome(temp / "kit"), "accepted") << version;
    }
}

}  // namespace
}  // namespace lumivane
