// File-system failures of the kit, download and backup files carry what failed, the path as
// UTF-8 and the system's own text, and leave nothing half-written under the name; paths with
// any Unicode letters work, and one too long for any system fails in words.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

#include "core/backup_file.h"
#include "base/errors.h"
#include "base/files.h"
#include "base/path_text.h"
#include "core/release.h"
#include "base/system_text.h"
#include "kitgen/kit_builder.h"
#include "support/access_denial.h"
#include "support/temp_dir.h"

namespace lumivane {
namespace {

namespace fs = std::filesystem;
using Codes = std::vector<std::error_code>;

#ifdef _WIN32
// Wraps a Win32 error code in the system category, so system_text gives Windows's own message for
// it.
std::error_code windows(DWORD code) { return {static_cast<int>(code), std::system_category()}; }
// Each Codes list holds every answer accepted for one situation, and a description matching any
// one of them passes.
const Codes FILE_MISSING{windows(ERROR_FILE_NOT_FOUND)};
const Codes FOLDER_MISSING{windows(ERROR_PATH_NOT_FOUND)};
// Windows answers "access denied" for a folder opened as a file; Wine "file exists" for one
// created over.
const Codes READING_A_FOLDER{windows(ERROR_ACCESS_DENIED)};
const Codes CREATING_OVER_A_FOLDER{windows(ERROR_FILE_EXISTS), windows(ERROR_ACCESS_DENIED)};
// Replacing over a folder may give either code, so both are listed.
const Codes REPLACING_A_FOLDER{windows(ERROR_ACCESS_DENIED), windows(ERROR_ALREADY_EXISTS)};
#else
// Wraps errno values in the generic category.
std::error_code posix(int code) { return {code, std::generic_category()}; }
const Codes FILE_MISSING{posix(ENOENT)};
// POSIX answers ENOENT both for a missing file and for a file in a missing folder.
const Codes FOLDER_MISSING{posix(ENOENT)};
const Codes READING_A_FOLDER{posix(EISDIR)};
const Codes CREATING_OVER_A_FOLDER{posix(EEXIST)};
const Codes REPLACING_A_FOLDER{posix(EISDIR)};
#endif

// Non-ASCII content, so any conversion of the data on write would show up in the round trip.
const Bytes DATA = to_bytes("резервная копия");

// What the fault must name, and the system's answers that fit.
struct Expected {
    std::string what;
    // The path the description must name, which is the ".partial" file for some record writes.
    fs::path path;
    Codes codes;
};

struct Case {
    const char* name;
    std::function<void(const fs::path&)> operation;
    bool creates;  // a failed call leaves nothing under the name
    // Sets the failure up for `target` and returns what it must say, or nothing when this
    // system offers no way to cause it.
    std::function<std::optional<Expected>(fs::path& target, std::unique_ptr<testing::AccessDenial>& held)> prepare;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The operations of the kit loader, the download and the backup.
void read_kit_file(const fs::path& p) { read_file(p, 1 << 20); }
void read_backup(const fs::path& p) { read_back(p); }
void write_download(const fs::path& p) { write_new_file(p, DATA); }
void write_backup(const fs::path& p) { write_new_file_durably(p, DATA); }
// The record is written as text containing line feeds, so its line endings go through the platform
// conversion tested in TextFile.
void write_record(const fs::path& p) { replace_text_file(p, "{\n  \"chip\": \"ESP32\"\n}"); }

// Appends to the whole file name, not as a new path element: "x.bin" becomes "x.bin.partial".
fs::path partial_of(const fs::path& p) { return fs::path(p) += ".partial"; }

// Leaves the target absent, and the fault must name the target itself.
auto missing_file(const char* what) {
    return [=](const fs::path& target, auto&) { return std::optional<Expected>({what, target, FILE_MISSING}); };
}
// Moves the target into a subfolder that does not exist; names_partial is set for the record
// write, whose failure names the temporary ".partial" file it tried to create.
auto missing_folder(const char* what, bool names_partial = false) {
    return [=](fs::path& target, auto&) {
        target = target.parent_path() / utf8_path("нет такой папки") / target.filename();
        return std::optional<Expected>({what, names_partial ? partial_of(target) : target, FOLDER_MISSING});
    };
}
// Puts a folder where the file should be; the accepted codes differ between reading, creating and
// replacing, so each case passes its own.
auto folder_in_place(const char* what, Codes codes) {
    return [=](const fs::path& target, auto&) {
        fs::create_directory(target);
        return std::optional<Expected>({what, target, codes});
    };
}
// Creates a one-byte file and removes read access. The denial lasts as long as held keeps it, and
// its own expected code is the one accepted; nullopt leads to a skip.
auto reading_denied() {
    return [](const fs::path& target, std::unique_ptr<testing::AccessDenial>& held) -> std::optional<Expected> {
        std::ofstream(target, std::ios::binary) << "x";
        held = testing::deny_reading(target);
        if (!held) return std::nullopt;
        return Expected{"не удалось открыть", target, {held->expected()}};
    };
}
// Denies creating anything in the target's folder rather than touching the file.
auto creating_denied(bool names_partial = false) {
    return [=](const fs::path& target, std::unique_ptr<testing::AccessDenial>& held) -> std::optional<Expected> {
        held = testing::deny_creating_in(target.parent_path());
        if (!held) return std::nullopt;
        return Expected{"не удалось создать", names_partial ? partial_of(target) : target, {held->expected()}};
    };
}
// The record's old file, held by another program (Windows) or in a folder that takes no new
// file (POSIX): either way it cannot be replaced.
auto replacing_denied() {
    // On Windows the held old file may give the denial's code or ERROR_ACCESS_DENIED; on POSIX the
    // write already fails at creating the ".partial" file.
    return [](const fs::path& target, std::unique_ptr<testing::AccessDenial>& held) -> std::optional<Expected> {
#ifdef _WIN32
        std::ofstream(target, std::ios::binary) << "{}";
        held = testing::deny_reading(target);
        if (!held) return std::nullopt;
        return Expected{"не удалось заменить", target, {held->expected(), windows(ERROR_ACCESS_DENIED)}};
#else
        held = testing::deny_creating_in(target.parent_path());
        if (!held) return std::nullopt;
        return Expected{"не удалось создать", partial_of(target), {held->expected()}};
#endif
    };
}

class FileFailure : public ::testing::TestWithParam<Case> {};

TEST_P(FileFailure, NamesThePathAndCarriesTheSystemsText) {
    testing::TempDir temp;
    const fs::path folder = temp.path() / utf8_path("Данные пользователя");
    fs::create_directory(folder);
    fs::path target = folder / "240AC4123456-1.bin";
    std::unique_ptr<testing::AccessDenial> held;
    // prepare may rewrite target, such as moving it into a missing folder, so the rest of the test
    // uses the rewritten path.
    const std::optional<Expected> expected = GetParam().prepare(target, held);
    if (!expected) GTEST_SKIP() << "this system offers the tests no way to deny that access";
    // Recorded after prepare, because some setups put a file or folder at the name, and a failed
    // create must leave it exactly as it was.
    const bool existed = fs::exists(target);

    std::string description;
    try {
        GetParam().operation(target);
    } catch (const Fault& fault) {
        EXPECT_EQ(fault.kind(), Fault::Kind::FileSystem);
        description = fault.description();
    }
    // The denial is lifted here, before the checks below inspect the folder.
    held.reset();
    ASSERT_FALSE(description.empty()) << "no fault";
    // A description is accepted only as the exact text: what failed, the path in guillemets as
    // UTF-8, a colon, and the system's text for one of the codes.
    std::vector<std::string> accepted;
    for (const auto& code : expected->codes)
        accepted.push_back(expected->what + " «" + utf8_text(expected->path) + "»: " + system_text(code));
    EXPECT_NE(std::find(accepted.begin(), accepted.end(), description), accepted.end())
        << description << "\nexpected: " << accepted.front();
    // Only writing operations promise to leave nothing behind, either under the name or as a
    // ".partial" file.
    if (GetParam().creates) {
        EXPECT_EQ(fs::exists(target), existed) << "left under the name";
        EXPECT_FALSE(fs::exists(partial_of(target))) << "a partial file was left";
    }
}

// The fourth argument makes each case's name its test name.
INSTANTIATE_TEST_SUITE_P(
    Operations, FileFailure,
    ::testing::Values(
        Case{"KitFileMissing", read_kit_file, false, missing_file("не удалось открыть")},
        Case{"KitFileIsAFolder", read_kit_file, false, folder_in_place("не удалось открыть", READING_A_FOLDER)},
        Case{"KitFileDenied", read_kit_file, false, reading_denied()},
        Case{"BackupToReadBackMissing", read_backup, false, missing_file("не удалось открыть")},
        Case{"BackupToReadBackIsAFolder", read_backup, false, folder_in_place("не удалось открыть", READING_A_FOLDER)},
        Case{"BackupToReadBackDenied", read_backup, false, reading_denied()},
        Case{"DownloadIntoMissingFolder", write_download, true, missing_folder("не удалось создать")},
        Case{"DownloadOverAFolder", write_download, true, folder_in_place("не удалось создать", CREATING_OVER_A_FOLDER)},
        Case{"DownloadDenied", write_download, true, creating_denied()},
        Case{"BackupIntoMissingFolder", write_backup, true, missing_folder("не удалось создать")},
        Case{"BackupOverAFolder", write_backup, true, folder_in_place("не удалось создать", CREATING_OVER_A_FOLDER)},
        Case{"BackupDenied", write_backup, true, creating_denied()},
        Case{"RecordIntoMissingFolder", write_record, true, missing_folder("не удалось создать", true)},
        Case{"RecordOverAFolder", write_record, true, folder_in_place("не удалось заменить", REPLACING_A_FOLDER)},
        Case{"RecordDenied", write_record, true, replacing_denied()}),
    [](const auto& info) { return std::string(info.param.name); });

// Folder names beyond any code page, letters outside the Basic Multilingual Plane included.
const char* const UNICODE_NAMES[] = {"Проверка данных", "Ωμέγα ελληνικά", "日本語 フォルダ", "emoji 🙂 папка"};

// Each name round-trips through all three writers and both readers; then a missing file's fault
// must name its path exactly.
TEST(UnicodePath, FilesRoundTripAndFaultsNameThePathExactly) {
    testing::TempDir temp;
    for (const char* name : UNICODE_NAMES) {
        const fs::path folder = temp.path() / utf8_path(name);
        fs::create_directory(folder);
        const fs::path file = folder / utf8_path(std::string(name) + ".bin");
        write_new_file(file, DATA);
        EXPECT_EQ(read_file(file, 1 << 20), DATA) << name;
        const fs::path backup = folder / "backup.bin";
        write_new_file_durably(backup, DATA);
        EXPECT_EQ(read_back(backup), DATA) << name;
        replace_text_file(folder / "backup.json", "{}");
        EXPECT_EQ(read_back(folder / "backup.json"), to_bytes("{}")) << name;

        const fs::path missing = folder / utf8_path(std::string(name) + " нет.bin");
        try {
            read_file(missing, 1 << 20);
            ADD_FAILURE() << "read a missing file";
        } catch (const Fault& fault) {
            const std::string text = fault.description();
            // The guillemets take more than one byte in UTF-8, so their sizes are used for the
            // offsets rather than 1; the closing one is searched from the end.
            const std::string opening = "«", closing = "»";
            const auto open = text.find(opening);
            const auto close = text.rfind(closing);
            ASSERT_NE(open, std::string::npos) << text;
            ASSERT_NE(close, std::string::npos) << text;
            // Converting the quoted text back into a path must give the missing file's path
            // exactly.
            EXPECT_EQ(utf8_path(text.substr(open + opening.size(), close - open - opening.size())), missing) << text;
        }
    }
}

TEST(UnicodePath, KitLoadsFromSuchAFolder) {
    testing::TempDir temp;
    for (const char* name : UNICODE_NAMES) {
        const fs::path folder = temp.path() / utf8_path(name) / "kit";
        // Each kit goes into a "kit" folder under the Unicode name.
        kitgen::write_kit(kitgen::make_kit({.version = "2.6.3", .app_size = 8192}), folder);
        EXPECT_EQ(load_release(folder).version, "2.6.3") << name;
    }
}

// Longer than any system takes (Linux: 4096 bytes, Windows: 32767 characters).
fs::path too_long_under(const fs::path& folder) {
    // 170 elements of 200 letters each, plus separators, come to about 34170 characters; each
    // element repeats one letter from a to z in turn.
    fs::path path = folder;
    for (int i = 0; i < 170; ++i) path /= std::string(200, 'a' + i % 26);
    return path;
}

TEST(TooLongPath, EndsInTheMessagesWithTheSystemsText) {
    testing::TempDir temp;
    const fs::path path = too_long_under(temp.path());
    // The release loader reports the path as not found, followed by the system's text, which must
    // not be empty.
    const std::string incomplete = "Неполный или неверный комплект релиза: не удалось найти «" + utf8_text(path) + "»: ";
    try {
        load_release(path);
        ADD_FAILURE() << "loaded";
    } catch (const InstallError& error) {
        const std::string text = error.what();
        // rfind with position 0 can match only at the start, so this checks that the message
        // begins with the expected prefix.
        ASSERT_EQ(text.rfind(incomplete, 0), 0u) << text.substr(0, 200);
        EXPECT_GT(text.size(), incomplete.size()) << "no system text";
    }
    // Each writer must fail with a file-system fault that names the over-long folder.
    for (const auto& write : {write_download, write_backup, write_record}) {
        try {
            write(path / "file.bin");
            ADD_FAILURE() << "written";
        } catch (const Fault& fault) {
            EXPECT_EQ(fault.kind(), Fault::Kind::FileSystem);
            EXPECT_NE(fault.description().find(utf8_text(path)), std::string::npos);
        }
    }
    // Nothing at all may have been created in the temporary folder, not even the path's first
    // element.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 0) << "something was made";
}

TEST(TextFile, LinesEndAsThePlatformsDo) {
    testing::TempDir temp;
    replace_text_file(temp / "record.json", "{\n  \"a\": 1\n}");
#ifdef _WIN32
    // On Windows each line feed is written as CR LF.
    EXPECT_EQ(read_back(temp / "record.json"), to_bytes("{\r\n  \"a\": 1\r\n}"));
#else
    EXPECT_EQ(read_back(temp / "record.json"), to_bytes("{\n  \"a\": 1\n}"));
#endif
    // The second write must replace an existing file and leave no trace of the old content.
    replace_text_file(temp / "record.json", "{}");
    EXPECT_EQ(read_back(temp / "record.json"), to_bytes("{}")) << "the old file was not replaced";
}

}  // namespace
}  // namespace lumivane
