/*
 * Starts a program through CreateProcessW with its standard output on an anonymous pipe and its
 * standard error on a copy of the test's own. Arguments pass from UTF-8 through utf8_path into a
 * quoted wide command line. read_line polls the pipe with PeekNamedPipe, because an anonymous pipe
 * cannot be waited on. terminate sets the child's named stop event, found by its process id, and
 * falls back to TerminateProcess when the event does not exist. wait marks the process reaped so
 * the destructor does not kill it. Handles live in the intptr_t fields, with -1 meaning none.
 */
#include <windows.h>

#include <stdexcept>
#include <thread>

#include "child_process.h"
#include "base/path_text.h"
#include "virtual-module/stop_request.h"

namespace lumivane::esp::testing {
namespace {

// The handle fields are stored as integers in the shared header, and this converts them back.
HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// One argument as CommandLineToArgvW reads it back: quotes around it, backslashes doubled
// only where they come before a quote.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    // The argument is closed by quotes. A run of backslashes is doubled and gets one more when a
    // quote follows, so `a\"b` becomes `"a\\\"b"`. A trailing run is doubled before the closing
    // quote, so `C:\d\` becomes `"C:\d\\"`. A backslash elsewhere, as in `C:\x`, is kept as it is.
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args) {
    // Both pipe ends start out inheritable. The read end is then excluded, so the child holds only
    // the write end.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) throw std::runtime_error("CreatePipe failed");
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

    // The program path is quoted into the command line as argv[0], and it is also passed as the
    // application name.
    const std::wstring path = utf8_path(program).wstring();
    std::wstring line;
    append_quoted(line, path);
    for (const auto& a : args) {
        line += L' ';
        append_quoted(line, utf8_path(a).wstring());
    }
    // Its standard error stays the test's own, as on POSIX systems.
    HANDLE error_out = nullptr;
    // An inheritable duplicate of the test's stderr is needed because only inheritable handles
    // reach the child through STARTUPINFO.
    DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_ERROR_HANDLE), GetCurrentProcess(), &error_out, 0, TRUE,
                    DUPLICATE_SAME_ACCESS);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // With STARTF_USESTDHANDLES, hStdInput is left null here, so the child gets no standard input.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = error_out;
    PROCESS_INFORMATION process{};
    // Handle inheritance must be TRUE for the pipe's write end and the stderr copy to pass to the
    // child.
    const BOOL started = CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                        nullptr, &startup, &process);
    // The parent's copies close right after the start. Otherwise the pipe would never report its
    // end when the child exits.
    CloseHandle(write_end);
    if (error_out) CloseHandle(error_out);
    if (!started) {
        CloseHandle(read_end);
        throw std::runtime_error("CreateProcessW failed for " + program + ": error " + std::to_string(GetLastError()));
    }
    // Only the process handle is kept. The thread handle has no use here.
    CloseHandle(process.hThread);
    pid_ = static_cast<long>(process.dwProcessId);
    process_ = reinterpret_cast<std::intptr_t>(process.hProcess);
    output_ = reinterpret_cast<std::intptr_t>(read_end);
}

// The process is killed and then awaited before its handle closes, unless wait already saw it end.
ChildProcess::~ChildProcess() {
    if (!reaped_ && process_ != -1) {
        TerminateProcess(handle_of(process_), 1);
        WaitForSingleObject(handle_of(process_), INFINITE);
    }
    if (process_ != -1) CloseHandle(handle_of(process_));
    if (output_ != -1) CloseHandle(handle_of(output_));
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto newline = buffer_.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            // Text-mode output ends lines with CRLF, and the CR is removed so lines compare as
            // they do on POSIX.
            if (!line.empty() && line.back() == '\r') line.pop_back();  // text-mode output
            return line;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        // Anonymous pipes cannot be waited on: look, then sleep briefly.
        DWORD available = 0;
        // PeekNamedPipe fails once the writer has closed and the pipe is empty, which ends reading
        // with nullopt.
        if (!PeekNamedPipe(handle_of(output_), nullptr, 0, nullptr, &available, nullptr)) return std::nullopt;
        if (available == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        char chunk[256];
        DWORD got = 0;
        // The read asks for at most what PeekNamedPipe reported, so ReadFile returns without
        // blocking.
        if (!ReadFile(handle_of(output_), chunk, static_cast<DWORD>(std::min<DWORD>(available, sizeof chunk)), &got, nullptr) ||
            got == 0)
            return std::nullopt;
        buffer_.append(chunk, got);
    }
}

void ChildProcess::terminate() {
    if (reaped_ || process_ == -1) return;
    const HANDLE event =
        OpenEventW(EVENT_MODIFY_STATE, FALSE, virtual_module::stop_event_name(static_cast<std::uint32_t>(pid_)).c_str());
    if (!event) {
        TerminateProcess(handle_of(process_), 1);
        return;
    }
    SetEvent(event);
    CloseHandle(event);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    // The timeout in milliseconds goes straight to WaitForSingleObject. Any result other than a
    // signalled process, including a timeout, gives nullopt.
    if (WaitForSingleObject(handle_of(process_), static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(handle_of(process_), &code);
    reaped_ = true;
    // The raw exit code is returned; there is no signal mapping as on POSIX.
    return static_cast<int>(code);
}

}  // namespace lumivane::esp::testing
