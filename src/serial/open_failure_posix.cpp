#include <cerrno>

#include "serial/port_failures.h"

namespace lumivane::serial {

SerialError::Kind open_failure_kind(int system_code) {
    switch (system_code) {
    // A holder that asked for exclusive use (TIOCEXCL, as terminal programs do).
    case EBUSY: return SerialError::Kind::Busy;
    // Serial devices belong to the dialout group on Debian and Ubuntu.
    case EACCES:
    case EPERM: return SerialError::Kind::Denied;
    // Unplugged between listing and opening, or a name that was never a device.
    case ENOENT:
    case ENODEV:
    case ENXIO: return SerialError::Kind::Missing;
    default: return SerialError::Kind::Open;
    }
}

std::string missing_port_advice() {
    return "Проверьте, что модуль подключён кабелем USB с передачей данных, а не только для зарядки. Если порт "
           "появляется и через секунду пропадает, его забирает служба brltty: удалите её командой «sudo apt remove "
           "brltty».";
}

}  // namespace lumivane::serial
