#include <windows.h>

#include "serial/port_failures.h"

namespace lumivane::serial {

SerialError::Kind open_failure_kind(int system_code) {
    switch (static_cast<DWORD>(system_code)) {
    // Windows gives a COM port to one program at a time and refuses the next one with
    // "access denied".
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY: return SerialError::Kind::Busy;
    // Unplugged between listing and opening, or a name that was never a port.
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST: return SerialError::Kind::Missing;
    default: return SerialError::Kind::Open;
    }
}

std::string missing_port_advice() {
    return "Проверьте, что модуль подключён кабелем USB с передачей данных и что установлен драйвер адаптера "
           "USB-UART на плате: CP210x, CH340/CH9102 (у CH9102 свой драйвер) или FTDI.";
}

}  // namespace lumivane::serial
