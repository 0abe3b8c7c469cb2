#pragma once
// The system calls of a local port on Windows, in one place: the port makes them through
// this interface, whose default makes each of the system's own. Test builds give a port one
// of their own that answers as drivers do which Wine cannot stand in for (a driver that
// keeps a cancelled request, refuses equal Xon and Xoff characters, reports an overrun, or
// denies access once its device is unplugged), or that records what the port asked for.
#ifdef _WIN32
#include "base/wide_text_win.h"

#include <memory>
#include <string>

#include "serial/serial_port.h"

namespace lumivane::serial {

class ComCalls {
public:
    virtual ~ComCalls() = default;
    // Each answers as the call it names: a failure leaves its code for GetLastError.
    virtual HANDLE open(const std::wstring& path);                                     // CreateFileW, overlapped
    virtual BOOL close(HANDLE port);                                                   // CloseHandle
    virtual BOOL get_state(HANDLE port, DCB* state);                                   // GetCommState
    virtual BOOL set_state(HANDLE port, DCB* state);                                   // SetCommState
    virtual BOOL set_timeouts(HANDLE port, COMMTIMEOUTS* timeouts);                    // SetCommTimeouts
    virtual BOOL set_mask(HANDLE port, DWORD events);                                  // SetCommMask
    virtual BOOL wait_event(HANDLE port, DWORD* events, OVERLAPPED* request);          // WaitCommEvent
    virtual BOOL clear_error(HANDLE port, DWORD* errors, COMSTAT* status);             // ClearCommError
    virtual BOOL read(HANDLE port, void* into, DWORD size, OVERLAPPED* request);       // ReadFile
    virtual BOOL write(HANDLE port, const void* from, DWORD size, OVERLAPPED* request);  // WriteFile
    virtual BOOL result(HANDLE port, OVERLAPPED* request, DWORD* done, BOOL wait);     // GetOverlappedResult
    virtual BOOL cancel(HANDLE port, OVERLAPPED* request);                             // CancelIoEx
    virtual BOOL purge(HANDLE port, DWORD what);                                       // PurgeComm
    virtual BOOL escape(HANDLE port, DWORD function);                                  // EscapeCommFunction
    virtual BOOL flush(HANDLE port);                                                   // FlushFileBuffers
    // Whether the program runs under Wine, whose pseudo-terminal ports end every event wait
    // at once: there, and only there, the port looks at its queue in short pauses instead.
    virtual bool under_wine();
};

#ifdef LUMIVANE_TEST_SEAMS
// Test builds only: a local port whose calls go through `calls`.
std::unique_ptr<SerialPort> create_local_port(std::shared_ptr<ComCalls> calls);
#endif

}  // namespace lumivane::serial
#endif
