#pragma once
// Where the command-line output of a windowed program goes. Started from a console window,
// a Windows program built as a windowed one gets no standard handles, so --help, refused
// arguments and the self-test report would vanish; it has to join the console of the
// process that started it. Handles that lead somewhere already (redirected to a file or a
// pipe) are kept as they are.
#include <cstddef>
#include <string_view>

namespace lumivane {

// Which standard handles of the process lead somewhere.
struct StandardHandles {
    bool output = false;
    bool error = false;
};

struct ConsoleAttachPlan {
    bool attach = false;         // join the parent's console
    bool reopen_output = false;  // point standard output at it
    bool reopen_error = false;   // point standard error at it
    bool operator==(const ConsoleAttachPlan&) const = default;
};

// Join the parent's console only for the streams that lead nowhere.
ConsoleAttachPlan plan_console_attach(StandardHandles present);

// Windows: follows plan_console_attach for this process (without a parent console nothing
// is reopened), then lets the C++ standard streams that lead to a console write there as
// UTF-16, so that Russian text and non-ASCII paths read correctly whatever the console's
// code page; into a file or a pipe they stay UTF-8. Only for command-line output: a window
// that stayed attached would be closed with its console, and Ctrl+C there would end it.
// Elsewhere programs inherit their streams and nothing is done.
void attach_parent_console();

// False for a windowed program started without a console: there is nowhere to print to.
bool has_standard_output();

// The length of the longest prefix of `text` that does not end inside a UTF-8 sequence:
// what a console writer can convert now, keeping the rest for the next write. Bytes that
// can never complete a sequence count as complete (they are shown as replacement marks).
std::size_t complete_utf8_prefix(std::string_view text);

}  // namespace lumivane
