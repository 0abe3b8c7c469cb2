// The rename that publishes a download, on Windows, while another program holds the new
// folder open without letting it be renamed (as a virus scanner or the search indexer does
// for a moment): a short hold is waited out, a long one is the file-system fault it was.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/errors.h"
#include "base/path_text.h"
#include "support/temp_dir.h"
#include "updates/staging_folder.h"

namespace lumivane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The folder opened for reading by "another program", which shares neither deleting nor renaming.
HANDLE hold(const fs::path& folder) {
    return CreateFileW(folder.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

TEST(PublicationRename, AFolderHeldForAMomentIsPublishedOnceItIsFree) {
    testing::TempDir temp;
    StagingFolder staging(temp.path() / utf8_path("кэш релизов"));
    std::ofstream(staging.path() / "firmware.bin") << "image";
    const HANDLE held = hold(staging.path());
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // Without the hold's end, this very rename fails at once.
    ASSERT_FALSE(MoveFileExW(staging.path().c_str(), (temp.path() / "probe").c_str(), 0));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

    std::thread scanner([held] {
        std::this_thread::sleep_for(300ms);
        CloseHandle(held);
    });
    fs::path published;
    EXPECT_NO_THROW(published = staging.publish("2.6.3-1"));
    scanner.join();
    EXPECT_EQ(published, temp.path() / utf8_path("кэш релизов") / "2.6.3-1");
    EXPECT_TRUE(fs::exists(published / "firmware.bin"));
    EXPECT_FALSE(fs::exists(staging.path()));
}

TEST(PublicationRename, AFolderHeldLongerIsAFileSystemFault) {
    testing::TempDir temp;
    const fs::path cache = temp.path() / utf8_path("кэш релизов");
    {
        StagingFolder staging(cache);
        const HANDLE held = hold(staging.path());
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        EXPECT_THROW(staging.publish("2.6.3-1"), Fault);
        CloseHandle(held);
        EXPECT_FALSE(fs::exists(cache / "2.6.3-1"));
    }
    // Unpublished, the staging folder goes with its object.
    EXPECT_TRUE(fs::is_empty(cache));
}

}  // namespace
}  // namespace lumivane
