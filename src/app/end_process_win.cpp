// On Windows neither quick_exit (missing from MinGW's C++ library) nor _exit is a prompt end:
// both reach ExitProcess, which first stops the other threads wherever they are and then
// unloads every DLL, running Qt's and the C++ runtime's static destructors and WinHTTP's
// detach code. With the download worker stopped inside WinHTTP or holding the heap's lock,
// that cleanup could hang or crash while the window is already gone. TerminateProcess ends
// the process as _Exit does on POSIX: the system closes the handles, nothing else runs.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>

#include "app/end_process.h"

namespace lumivane {

void end_process_now(int status) {
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    // TerminateProcess on the process itself does not return; should it fail, this still ends it.
    ExitProcess(static_cast<UINT>(status));
}

}  // namespace lumivane
