// lumivane-installer.exe from a shell, as a Windows user starts it: a windowed program whose
// --help, refused arguments and self-test report reach the console it was started from or
// the files and pipes its output was redirected to, with the exit statuses of the command
// line (0, 2 for a refused argument, 0 for a passed self-test); and a program that Windows
// starts as a windowed one, so that starting it from Explorer opens no console window, with
// the icon, manifest and version information the taskbar and Explorer show.
#ifdef _WIN32
#include "support/child_console_win.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/wide_text_win.h"

namespace lumivane::testing {
namespace {

namespace fs = std::filesystem;

const std::string USAGE = "usage: lumivane-installer [-h] [--self-test] [--report REPORT]";

std::wstring installer() { return program_beside_test(L"lumivane-installer.exe"); }

// The report's promises, whatever the versions in it say.
void expect_passed_report(const std::string& text) {
    const nlohmann::json report = nlohmann::json::parse(text);
    EXPECT_EQ(report["ok"], true);
    EXPECT_EQ(report["app_version"], "1.3.0");
    EXPECT_EQ(report["ui"], "initialized-without-firmware");
    EXPECT_EQ(report["serial_opened"], false);
    EXPECT_EQ(report["network_used"], false);
    EXPECT_NE(report["serial_port_version"].get<std::string>().find("Win32 COM"), std::string::npos);
}

bool contains(const std::vector<std::string>& lines, const std::string& wanted) {
    for (const std::string& line : lines)
        if (line == wanted) return true;
    return false;
}

TEST(InstallerCommandLine, HelpGoesToStandardOutputWithStatus0) {
    const Launched launched = launch(installer(), "--help", true, true);
    EXPECT_EQ(launched.status, 0u);
    const auto lines = text_lines(launched.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), USAGE);
    EXPECT_TRUE(contains(lines, "  --report REPORT  Self-test JSON output")) << launched.out;
    // The network ports' variable, told in Russian, reaches the pipe as UTF-8.
    EXPECT_TRUE(contains(lines, "                   RFC 2217 (например, ser2net). Пример:")) << launched.out;
    EXPECT_EQ(launched.err, "");
}

TEST(InstallerCommandLine, RefusedArgumentIsExplainedOnStandardErrorWithStatus2) {
    const Launched launched = launch(installer(), "--selftest --отчёт", true, true);
    EXPECT_EQ(launched.status, 2u);
    EXPECT_EQ(launched.out, "");
    EXPECT_EQ(text_lines(launched.err),
              (std::vector<std::string>{USAGE, "lumivane-installer: error: unrecognized arguments: --selftest --отчёт"}));
}

TEST(InstallerCommandLine, SelfTestPrintsItsReportWithStatus0) {
    const Launched launched = launch(installer(), "--self-test", true, true, 0, 60000);
    EXPECT_EQ(launched.status, 0u) << launched.err;
    expect_passed_report(launched.out);
}

TEST(InstallerCommandLine, SelfTestWritesItsReportIntoAFolderWithCyrillicLetters) {
    const wchar_t* profile = _wgetenv(L"LUMIVANE_WINE_PROFILE");
    ASSERT_TRUE(profile) << "run through wine-run";
    const fs::path folder = fs::path(profile) / L"Отчёты проверки";
    fs::create_directories(folder);
    const fs::path report = folder / L"отчёт 1.json";
    fs::remove(report);
    const Launched launched = launch(installer(), "--self-test --report \"" + utf8_from_wide(report.wstring()) + "\"",
                                     true, true, 0, 60000);
    EXPECT_EQ(launched.status, 0u) << launched.err;
    EXPECT_EQ(launched.out, "");
    std::ifstream in(report, std::ios::binary);
    ASSERT_TRUE(in) << utf8_from_wide(report.wstring());
    expect_passed_report(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

TEST(InstallerCommandLine, SelfTestFromAWindowedParentWithoutConsoleEndsWith0) {
    const Launched launched = launch(installer(), "--self-test", false, false, DETACHED_PROCESS, 60000);
    EXPECT_EQ(launched.status, 0u);
}

// Windows decides from the program's header whether it gets a console window of its own: a
// windowed program gets none, started from Explorer or a shortcut.
TEST(InstallerProgram, IsAWindowedProgramWithItsIconManifestAndVersion) {
    std::ifstream in(fs::path(installer()), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GT(bytes.size(), 0x40u);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
    ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
    ASSERT_LT(static_cast<std::size_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS64), bytes.size());
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(bytes.data() + dos->e_lfanew);
    ASSERT_EQ(nt->Signature, IMAGE_NT_SIGNATURE);
    EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);

    // The window's title-bar and taskbar icon is the one Qt loads by this name.
    const HMODULE module = LoadLibraryExW(installer().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    constexpr WORD GROUP_ICON = 14, VERSION = 16, MANIFEST = 24;  // the resource types
    EXPECT_NE(FindResourceW(module, L"IDI_ICON1", MAKEINTRESOURCEW(GROUP_ICON)), nullptr);
    EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(MANIFEST)), nullptr);
    EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(VS_VERSION_INFO), MAKEINTRESOURCEW(VERSION)), nullptr);
    FreeLibrary(module);
}

TEST(InstallerInAConsole, HelpRefusalAndSelfTestReachTheConsoleItWasStartedFrom) {
    const OwnConsole console;
    REQUIRE_OWN_CONSOLE(console);
    SHORT first_row = console.cursor_row();
    Launched launched = launch(installer(), "--help", false, false);
    EXPECT_EQ(launched.status, 0u);
    auto rows = console.rows_since(first_row);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), USAGE);
    EXPECT_TRUE(contains(rows, "  -h, --help       show this help message and exit"));

    first_row = console.cursor_row();
    launched = launch(installer(), "--отчёт", false, false);
    EXPECT_EQ(launched.status, 2u);
    EXPECT_EQ(console.rows_since(first_row),
              (std::vector<std::string>{USAGE, "lumivane-installer: error: unrecognized arguments: --отчёт"}));

    first_row = console.cursor_row();
    launched = launch(installer(), "--self-test", false, false, 0, 60000);
    EXPECT_EQ(launched.status, 0u);
    rows = console.rows_since(first_row);
    EXPECT_TRUE(contains(rows, "  \"ok\": true,")) << ::testing::PrintToString(rows);
    EXPECT_TRUE(contains(rows, "  \"serial_opened\": false,")) << ::testing::PrintToString(rows);
}

}  // namespace
}  // namespace lumivane::testing
#endif
