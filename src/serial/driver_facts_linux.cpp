/*
 * Gathers the Linux facts: the known bridges found under sysfs, and whether a brltty program file
 * exists at any of three paths.
 */
#include <filesystem>

#include "serial/driver_advice.h"

namespace lumivane::serial {

DriverFacts read_driver_facts() {
    DriverFacts facts;
    facts.system = DriverSystem::Linux;
    facts.devices = bridge_devices_in_sysfs("/sys/bus/usb/devices");
    std::error_code ec;
    for (const char* program : {"/usr/bin/brltty", "/bin/brltty", "/usr/sbin/brltty"})
        facts.brltty_installed = facts.brltty_installed || std::filesystem::exists(program, ec);
    return facts;
}

}  // namespace lumivane::serial
