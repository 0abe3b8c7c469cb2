#include <windows.h>

#include <csignal>
#include <thread>

#include "virtual-module/stop_request.h"

namespace lumivane::virtual_module {

void watch_stop_requests(std::atomic<bool>& stop) {
    // The C runtime turns Ctrl+C into SIGINT and Ctrl+Break into SIGBREAK.
    stop_on_signals(stop, {SIGINT, SIGBREAK});
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, stop_event_name(GetCurrentProcessId()).c_str());
    if (!event) return;
    // The waiting thread lives as long as the process, like the event.
    std::thread([event, &stop] {
        if (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) stop = true;
    }).detach();
}

}  // namespace lumivane::virtual_module
