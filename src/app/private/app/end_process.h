#pragma once

namespace lumivane {

// Ends the process at once with `status`, after the C streams are flushed, without running
// anything more of its own or of its libraries: no static destructors, no atexit handlers and
// no library unloading. For a process that abandons a worker thread where it stands, which
// such cleanup could otherwise meet half-way (a lock it held, a library it is inside of).
[[noreturn]] void end_process_now(int status);

}  // namespace lumivane
