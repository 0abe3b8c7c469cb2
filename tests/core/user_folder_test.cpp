// The user's data folder as Windows names it (LOCALAPPDATA, under the profile, which holds
// Cyrillic letters for most Russian users): download files are written there and the kit
// loads from there. The Windows test run puts that folder in a Cyrillic path with a space.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>

#include "base/files.h"
#include "base/path_text.h"
#include "core/release.h"
#include "kitgen/kit_builder.h"
#include "support/temp_dir.h"

namespace lumivane {
namespace {

namespace fs = std::filesystem;

// An environment variable holding a path, read as the system keeps it (UTF-16 on Windows).
std::optional<fs::path> path_variable(const char* name) {
#ifdef _WIN32
    const std::wstring wide(name, name + std::char_traits<char>::length(name));
    const wchar_t* value = _wgetenv(wide.c_str());
#else
    const char* value = std::getenv(name);
#endif
    if (!value || !*value) return std::nullopt;
    return fs::path(value);
}

// The Windows test run names its user folder in LUMIVANE_WINE_PROFILE: LOCALAPPDATA, TEMP and
// TMP must lie in it, or the run would not test what it claims to.
TEST(UserFolder, TheWindowsRunsFoldersLieInTheCyrillicProfile) {
    const auto profile = path_variable("LUMIVANE_WINE_PROFILE");
    if (!profile) GTEST_SKIP() << "not the Windows test run";
    for (const char* name : {"LOCALAPPDATA", "TEMP", "TMP"}) {
        const auto value = path_variable(name);
        ASSERT_TRUE(value) << name;
        EXPECT_EQ(utf8_text(*value).rfind(utf8_text(*profile), 0), 0u) << name << " = " << utf8_text(*value);
    }
    EXPECT_EQ(utf8_text(fs::temp_directory_path()).rfind(utf8_text(*profile), 0), 0u);
}

TEST(UserFolder, DownloadFilesWrittenThereLoadAsAKit) {
    const fs::path base = path_variable("LOCALAPPDATA").value_or(fs::temp_directory_path());
    std::random_device random;
    const fs::path staging = base / "ESP32-Lumivane-Flasher" / "releases" / ("download-test-" + std::to_string(random()));
    struct Cleanup {
        fs::path folder;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } cleanup{staging};
    fs::create_directories(staging);

    const kitgen::Kit kit = kitgen::make_kit({.version = "2.6.3", .app_size = 8192});
    for (const auto& file : kit.files) write_new_file(staging / file.name, file.bytes);
    write_new_file(staging / "release.json", kitgen::json_bytes(kit.manifest));
    EXPECT_EQ(load_release(staging).version, "2.6.3");
}

}  // namespace
}  // namespace lumivane
