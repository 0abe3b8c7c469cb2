// A backup that cannot be written whole is removed, never left looking like a backup.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>

#include "core/backup_file.h"
#include "base/errors.h"
#include "support/temp_dir.h"

namespace lumivane {
namespace {

// Exits 0 when the write failed and left no file, 1 when a file was left, 2 when it succeeded.
// The child process runs the test from its start and ends by exit, which skips the test's
// destructors: it removes the folder it was given itself, or the folder would stay behind.
[[noreturn]] void write_beyond_the_file_size_limit(const std::filesystem::path& path) {
    // The system refuses to let this process write more than 1000 bytes into a file.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    int verdict = 2;
    try {
        write_new_file_durably(path, Bytes(4096, 0x5A));
    } catch (const Fault&) {
        verdict = std::filesystem::exists(path) ? 1 : 0;
    }
    std::error_code ignored;
    std::filesystem::remove_all(path.parent_path(), ignored);
    std::exit(verdict);
}

TEST(BackupFileDeathTest, HalfWrittenBackupIsRemoved) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::TempDir temp;
    EXPECT_EXIT(write_beyond_the_file_size_limit(temp / "240AC4123456-1.bin"), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace lumivane
#endif
