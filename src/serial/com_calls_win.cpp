#include "serial/com_calls_win.h"

namespace lumivane::serial {

HANDLE ComCalls::open(const std::wstring& path) {
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                       nullptr);
}
BOOL ComCalls::close(HANDLE port) { return CloseHandle(port); }
BOOL ComCalls::get_state(HANDLE port, DCB* state) { return GetCommState(port, state); }
BOOL ComCalls::set_state(HANDLE port, DCB* state) { return SetCommState(port, state); }
BOOL ComCalls::set_timeouts(HANDLE port, COMMTIMEOUTS* timeouts) { return SetCommTimeouts(port, timeouts); }
BOOL ComCalls::set_mask(HANDLE port, DWORD events) { return SetCommMask(port, events); }
BOOL ComCalls::wait_event(HANDLE port, DWORD* events, OVERLAPPED* request) {
    return WaitCommEvent(port, events, request);
}
BOOL ComCalls::clear_error(HANDLE port, DWORD* errors, COMSTAT* status) { return ClearCommError(port, errors, status); }
BOOL ComCalls::read(HANDLE port, void* into, DWORD size, OVERLAPPED* request) {
    return ReadFile(port, into, size, nullptr, request);
}
BOOL ComCalls::write(HANDLE port, const void* from, DWORD size, OVERLAPPED* request) {
    return WriteFile(port, from, size, nullptr, request);
}
BOOL ComCalls::result(HANDLE port, OVERLAPPED* request, DWORD* done, BOOL wait) {
    return GetOverlappedResult(port, request, done, wait);
}
BOOL ComCalls::cancel(HANDLE port, OVERLAPPED* request) { return CancelIoEx(port, request); }
BOOL ComCalls::purge(HANDLE port, DWORD what) { return PurgeComm(port, what); }
BOOL ComCalls::escape(HANDLE port, DWORD function) { return EscapeCommFunction(port, function); }
BOOL ComCalls::flush(HANDLE port) { return FlushFileBuffers(port); }
bool ComCalls::under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace lumivane::serial
