#include "support/child_console_win.h"

#include <gtest/gtest.h>

#include "base/wide_text_win.h"

namespace lumivane::testing {
namespace {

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

}  // namespace

std::wstring program_beside_test(const std::wstring& file_name) {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring folder(self, length);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1) + file_name;
}

std::vector<std::string> text_lines(const std::string& text) {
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

Launched launch(const std::wstring& program, const std::string& arguments, bool output_pipe, bool error_pipe,
                DWORD flags, DWORD wait_ms) {
    Pipe out, err;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output_pipe ? out.write_end() : nullptr;
    startup.hStdError = error_pipe ? err.write_end() : nullptr;
    std::wstring command = L"\"" + program + L"\" " + wide_from_utf8(arguments);
    PROCESS_INFORMATION process{};
    Launched launched;
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup,
                        &process)) {
        ADD_FAILURE() << "cannot start " << utf8_from_wide(program) << ": " << GetLastError();
        return launched;
    }
    out.close_write_end();
    err.close_write_end();
    launched.out = out.read_all();
    launched.err = err.read_all();
    EXPECT_EQ(WaitForSingleObject(process.hProcess, wait_ms), WAIT_OBJECT_0);
    GetExitCodeProcess(process.hProcess, &launched.status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return launched;
}

OwnConsole::OwnConsole()
    : handle_(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr)) {}

OwnConsole::~OwnConsole() {
    if (present()) CloseHandle(handle_);
}

SHORT OwnConsole::cursor_row() const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(handle_, &info);
    return info.dwCursorPosition.Y;
}

std::vector<std::string> OwnConsole::rows_since(SHORT first_row) const {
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

}  // namespace lumivane::testing
