#pragma once
// Watches the firmware's console after a restart and judges whether it started healthily.
#include <chrono>
#include <functional>
#include <string>

#include "core/operation_events.h"
#include "core/module_records.h"
#include "serial/serial_port.h"

namespace lumivane {

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr std::chrono::seconds BOOT_TIMEOUT{45};

inline const std::string BOOT_HEALTHY = "Запись, запуск и готовность сети подтверждены.";
inline const std::string BOOT_SECOND_START = "Прошивка записана, но обнаружен повторный перезапуск приложения.";
inline const std::string BOOT_CRASH = "Прошивка записана, но устройство сообщило об ошибке запуска.";
inline const std::string BOOT_TIMED_OUT =
    "Запись проверена, но запуск приложения, HTTP и сети не подтверждён. Отпустите BOOT и нажмите EN; проверьте журнал.";

// Reads the open port (never writes, reconfigures or closes it) until a verdict. Emits
// "log" for every console line, with credential values masked, and "credentials" with a
// copy of the captured map. A failing read propagates unchanged.
BootResult observe_boot(serial::SerialPort& port, const std::string& version, const Emit& emit,
                        std::chrono::steady_clock::duration timeout = BOOT_TIMEOUT,
                        const MonotonicClock& clock = std::chrono::steady_clock::now);

}  // namespace lumivane
