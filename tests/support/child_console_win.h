#pragma once
// Starting a Windows program of this build the way a user's shell or Explorer does, and
// reading what it wrote: into pipes of the test, or into the console that the test process
// itself has (under Wine, the one a terminal gives; script(1) makes one for ctest).
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <vector>

namespace lumivane::testing {

// The path of a program that lies beside the running test program.
std::wstring program_beside_test(const std::wstring& file_name);

// Lines without their line ends (the C runtime writes CR LF into files and pipes).
std::vector<std::string> text_lines(const std::string& text);

struct Launched {
    DWORD status = 0;
    std::string out;  // empty when the stream was not a pipe
    std::string err;
};

// Starts `program` with `arguments` (UTF-8, quoted as a command line), its standard output and
// error each a pipe of ours or no handle at all, waits for it (at most `wait_ms`) and collects
// what reached the pipes.
Launched launch(const std::wstring& program, const std::string& arguments, bool output_pipe, bool error_pipe,
                DWORD flags = 0, DWORD wait_ms = 30000);

// The text of this process's console from a row on to the cursor, one line per row.
class OwnConsole {
public:
    OwnConsole();
    ~OwnConsole();
    OwnConsole(const OwnConsole&) = delete;
    OwnConsole& operator=(const OwnConsole&) = delete;
    bool present() const { return handle_ != INVALID_HANDLE_VALUE; }
    SHORT cursor_row() const;
    std::vector<std::string> rows_since(SHORT first_row) const;

private:
    HANDLE handle_;
};

}  // namespace lumivane::testing

// For tests that need a console of the test's own. Under Wine a terminal gives one, so ctest
// runs them once more through script(1) with LUMIVANE_NEEDS_CONSOLE set; there a missing
// console fails them, elsewhere it skips them.
#define REQUIRE_OWN_CONSOLE(console)                                                  \
    if (!(console).present()) {                                                       \
        if (GetEnvironmentVariableW(L"LUMIVANE_NEEDS_CONSOLE", nullptr, 0) > 0) {     \
            FAIL() << "no console of its own, though LUMIVANE_NEEDS_CONSOLE is set";  \
        }                                                                             \
        GTEST_SKIP() << "no console of its own";                                      \
    }
#endif
