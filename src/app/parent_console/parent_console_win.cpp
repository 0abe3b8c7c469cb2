// A windowed Windows program and the console it was started from.
#include "base/wide_text_win.h"

#include <cstdio>
#include <iostream>
#include <streambuf>
#include <string>

#include "app/parent_console/parent_console.h"

namespace lumivane {
namespace {

bool leads_somewhere(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    // A handle value inherited from a console the process never joined is no handle.
    SetLastError(NO_ERROR);
    return GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return leads_somewhere(handle) && GetConsoleMode(handle, &mode) != FALSE;
}

// Writes UTF-8 text to a console as UTF-16. A sequence cut between two writes waits for its
// remaining bytes.
class ConsoleWriter final : public std::streambuf {
public:
    explicit ConsoleWriter(HANDLE console) : console_(console) {}

protected:
    int_type overflow(int_type ch) override {
        if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
        const char c = traits_type::to_char_type(ch);
        xsputn(&c, 1);
        return ch;
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        pending_.append(text, static_cast<std::size_t>(count));
        const std::size_t ready = complete_utf8_prefix(pending_);
        write_wide(std::string_view(pending_).substr(0, ready));
        pending_.erase(0, ready);
        return count;
    }
    int sync() override { return 0; }

private:
    void write_wide(std::string_view utf8) {
        const std::wstring wide = wide_from_utf8(utf8);
        const wchar_t* next = wide.data();
        DWORD left = static_cast<DWORD>(wide.size());
        while (left > 0) {
            DWORD written = 0;
            if (!WriteConsoleW(console_, next, left, &written, nullptr) || written == 0) return;
            next += written;
            left -= written;
        }
    }

    HANDLE console_;
    std::string pending_;
};

// The C++ standard streams that lead to a console write there as UTF-16, so that Russian
// text and non-ASCII paths read correctly whatever the console's code page; into a file or
// a pipe they stay UTF-8. The writers live until the process ends, since the standard
// streams are flushed after main returns.
void write_unicode_to_consoles() {
    if (const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE); is_console(output)) {
        std::cout.flush();
        std::cout.rdbuf(new ConsoleWriter(output));
    }
    if (const HANDLE error = GetStdHandle(STD_ERROR_HANDLE); is_console(error)) {
        std::cerr.flush();
        std::clog.flush();
        auto* writer = new ConsoleWriter(error);
        std::cerr.rdbuf(writer);
        std::clog.rdbuf(writer);
    }
    std::cout.clear();
    std::cerr.clear();
    std::clog.clear();
}

}  // namespace

void attach_parent_console() {
    const ConsoleAttachPlan plan = plan_console_attach(
        {leads_somewhere(GetStdHandle(STD_OUTPUT_HANDLE)), leads_somewhere(GetStdHandle(STD_ERROR_HANDLE))});
    // Access denied: the process has a console already (Wine hands a windowed program its
    // parent's); any other failure: the parent has none, and there is nowhere to print.
    if (plan.attach && (AttachConsole(ATTACH_PARENT_PROCESS) || GetLastError() == ERROR_ACCESS_DENIED)) {
        const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           nullptr, OPEN_EXISTING, 0, nullptr);
        if (console != INVALID_HANDLE_VALUE) {
            // The C runtime's own streams follow where they can (its freopen refuses a stream
            // that had no descriptor on some runtimes); the C++ streams get their writers below.
            if (plan.reopen_output) {
                SetStdHandle(STD_OUTPUT_HANDLE, console);
                _wfreopen(L"CONOUT$", L"w", stdout);
            }
            if (plan.reopen_error) {
                SetStdHandle(STD_ERROR_HANDLE, console);
                _wfreopen(L"CONOUT$", L"w", stderr);
            }
        }
    }
    write_unicode_to_consoles();
}

bool has_standard_output() { return leads_somewhere(GetStdHandle(STD_OUTPUT_HANDLE)); }

}  // namespace lumivane
