// The system's failures in the user's words, the same on every system: the C library's error
// numbers that the file code meets have Russian words of ours (its own are English on
// Windows and wherever no locale is set).
#include <gtest/gtest.h>

#include <system_error>

#include "base/errors.h"
#include "base/files.h"
#include "base/system_text.h"
#include "support/temp_dir.h"

namespace lumivane {
namespace {

namespace fs = std::filesystem;

TEST(SystemText, ErrorNumbersOfTheFileCodeInRussian) {
    const struct {
        std::errc code;
        const char* words;
    } cases[] = {
        {std::errc::no_such_file_or_directory, "нет такого файла или папки"},
        {std::errc::file_exists, "файл или папка с таким именем уже есть"},
        {std::errc::permission_denied, "доступ запрещён"},
        {std::errc::not_a_directory, "часть пути — файл, а не папка"},
        {std::errc::is_a_directory, "это папка, а не файл"},
        {std::errc::directory_not_empty, "папка не пуста"},
        {std::errc::no_space_on_device, "на диске не осталось места"},
        {std::errc::read_only_file_system, "диск доступен только для чтения"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        EXPECT_EQ(system_text(std::make_error_code(c.code)), c.words);
        EXPECT_EQ(error_number_text(static_cast<int>(c.code)), c.words);
    }
    // A number without words of ours keeps the library's.
    const int other = static_cast<int>(std::errc::bad_message);
    EXPECT_EQ(error_number_text(other), std::generic_category().message(other));
}

// Faults of the standard library's file functions come with the C library's numbers on Linux
// and with MinGW's runtime on Windows: the user reads our words. (MSVC's library answers
// with Windows' own codes, which the system words.)
TEST(SystemText, AFileFaultCarriesOurWords) {
    testing::TempDir temp;
    const fs::path missing = temp.path() / "absent.bin";
    std::error_code code;
    static_cast<void>(fs::canonical(missing, code));
    ASSERT_TRUE(code);
    if (code.category() == std::generic_category()) {
        EXPECT_EQ(system_text(code), "нет такого файла или папки");
    }
    std::string description;
    try {
        resolve_existing(missing);
    } catch (const Fault& fault) {
        description = fault.description();
    }
    const std::string ending = ": " + system_text(code);
    ASSERT_GE(description.size(), ending.size()) << description;
    EXPECT_EQ(description.substr(description.size() - ending.size()), ending) << description;
}

}  // namespace
}  // namespace lumivane
