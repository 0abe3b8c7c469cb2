// The windowed program's command-line output on Windows, through a real windowed program
// (console-probe.exe beside this test): redirected streams are kept and carry UTF-8, a
// program without a console prints nowhere and still ends normally, and one started from a
// console writes its Russian text into that console.
#ifdef _WIN32
#include "text/wide_text_win.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumivane::testing {
namespace {

const std::string ARGUMENTS_LINE = "arguments [--report][C:\\Отчёты\\отчёт 1.json]";
const std::string ERROR_LINE = "ошибка: отчёт не записан";
constexpr DWORD HAD_OUTPUT = 10, HAD_NO_OUTPUT = 20;

std::wstring probe_path() {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring folder(self, length);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1) + L"console-probe.exe";
}

// Lines without their line ends (the C runtime writes CR LF into files and pipes).
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        result.push_back(line);
        start = end + 1;
    }
    return result;
}

class Pipe {
public:
    Pipe() {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        EXPECT_TRUE(CreatePipe(&read_, &write_, &inherit, 0));
        SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
    }
    ~Pipe() {
        close_write_end();
        if (read_) CloseHandle(read_);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    HANDLE write_end() const { return write_; }
    void close_write_end() {
        if (write_) CloseHandle(write_);
        write_ = nullptr;
    }
    std::string read_all() {
        std::string text;
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(read_, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
        return text;
    }

private:
    HANDLE read_ = nullptr;
    HANDLE write_ = nullptr;
};

struct Launched {
    DWORD status = 0;
    std::string out;  // empty when the stream was not a pipe
    std::string err;
};

// Starts the probe with its standard output and error each a pipe of ours or no handle at
// all, waits for it and collects what reached the pipes.
Launched launch(const std::string& arguments, bool output_pipe, bool error_pipe, DWORD flags = 0) {
    Pipe out, err;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output_pipe ? out.write_end() : nullptr;
    startup.hStdError = error_pipe ? err.write_end() : nullptr;
    const std::wstring program = probe_path();
    std::wstring command = L"\"" + program + L"\" " + wide_from_utf8(arguments);
    PROCESS_INFORMATION process{};
    Launched launched;
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup,
                        &process)) {
        ADD_FAILURE() << "cannot start the probe: " << GetLastError();
        return launched;
    }
    out.close_write_end();
    err.close_write_end();
    launched.out = out.read_all();
    launched.err = err.read_all();
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
    GetExitCodeProcess(process.hProcess, &launched.status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return launched;
}

const std::string REPORT_ARGUMENTS = "--report \"C:\\Отчёты\\отчёт 1.json\"";

TEST(ConsoleOutput, RedirectedStreamsAreKeptAndCarryUtf8) {
    const Launched launched = launch(REPORT_ARGUMENTS, true, true);
    EXPECT_EQ(launched.status, HAD_OUTPUT);
    EXPECT_EQ(lines(launched.out), std::vector<std::string>{ARGUMENTS_LINE});
    EXPECT_EQ(lines(launched.err), std::vector<std::string>{ERROR_LINE});
}

TEST(ConsoleOutput, WithoutAConsoleNothingIsPrintedAndTheProgramEnds) {
    // The probe starts itself again from a windowed parent that has no console of its own.
    const Launched launched = launch("--from-windowed-parent", false, false, DETACHED_PROCESS);
    EXPECT_EQ(launched.status, HAD_NO_OUTPUT);
}

// The text of this process's console from `first_row` to the cursor, one line per row.
class OwnConsole {
public:
    OwnConsole()
        : handle_(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr)) {}
    ~OwnConsole() {
        if (present()) CloseHandle(handle_);
    }
    OwnConsole(const OwnConsole&) = delete;
    OwnConsole& operator=(const OwnConsole&) = delete;
    bool present() const { return handle_ != INVALID_HANDLE_VALUE; }

    SHORT cursor_row() const {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        GetConsoleScreenBufferInfo(handle_, &info);
        return info.dwCursorPosition.Y;
    }
    std::vector<std::string> rows_since(SHORT first_row) const {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        GetConsoleScreenBufferInfo(handle_, &info);
        std::vector<std::string> rows;
        for (SHORT row = first_row; row <= info.dwCursorPosition.Y; ++row) {
            std::wstring text(static_cast<std::size_t>(info.dwSize.X), L' ');
            DWORD read = 0;
            ReadConsoleOutputCharacterW(handle_, text.data(), static_cast<DWORD>(text.size()), COORD{0, row}, &read);
            text.resize(read);
            while (!text.empty() && text.back() == L' ') text.pop_back();
            if (!text.empty()) rows.push_back(utf8_from_wide(text));
        }
        return rows;
    }

private:
    HANDLE handle_;
};

// The two tests below need a console of the test's own. Under Wine a terminal gives one, so
// ctest runs them once more through script(1) with LUMIVANE_NEEDS_CONSOLE set; there a
// missing console fails them, elsewhere it skips them.
#define REQUIRE_OWN_CONSOLE(console)                                                  \
    if (!(console).present()) {                                                       \
        if (GetEnvironmentVariableW(L"LUMIVANE_NEEDS_CONSOLE", nullptr, 0) > 0) {     \
            FAIL() << "no console of its own, though LUMIVANE_NEEDS_CONSOLE is set";  \
        }                                                                             \
        GTEST_SKIP() << "no console of its own";                                      \
    }

TEST(ConsoleOutput, ProgramStartedFromAConsoleWritesIntoIt) {
    const OwnConsole console;
    REQUIRE_OWN_CONSOLE(console);
    const SHORT first_row = console.cursor_row();
    const Launched launched = launch(REPORT_ARGUMENTS, false, false);
    EXPECT_EQ(launched.status, HAD_OUTPUT);
    EXPECT_EQ(console.rows_since(first_row), (std::vector<std::string>{ARGUMENTS_LINE, ERROR_LINE}));
}

TEST(ConsoleOutput, OnlyTheStreamThatLeadsNowhereJoinsTheConsole) {
    const OwnConsole console;
    REQUIRE_OWN_CONSOLE(console);
    const SHORT first_row = console.cursor_row();
    const Launched launched = launch(REPORT_ARGUMENTS, true, false);
    EXPECT_EQ(launched.status, HAD_OUTPUT);
    EXPECT_EQ(lines(launched.out), std::vector<std::string>{ARGUMENTS_LINE});
    EXPECT_EQ(console.rows_since(first_row), std::vector<std::string>{ERROR_LINE});
}

}  // namespace
}  // namespace lumivane::testing
#endif
