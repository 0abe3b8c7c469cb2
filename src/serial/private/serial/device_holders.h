#pragma once
// Who else has a terminal device open. A serial monitor, `screen` or a script that opened the
// port without asking for exclusive use is refused by neither the advisory lock nor
// TIOCEXCL; both programs would then read the module's answers. Found as fuser finds it,
// through the open files of every process (device_holders_linux.cpp).
#include <cstdint>
#include <optional>
#include <string>

namespace lumivane::serial {

struct DeviceHolder {
    long pid = 0;
    std::string program;  // its name as the system keeps it; empty when that cannot be read
};

// A process other than this one that has the character device `device` (a st_rdev) open.
// Processes of other users are seen only by the superuser.
std::optional<DeviceHolder> other_holder_of(std::uint64_t device);

}  // namespace lumivane::serial
