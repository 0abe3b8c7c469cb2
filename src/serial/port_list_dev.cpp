// Builds configured with LUMIVANE_DEV_PORTS only (the dev presets): the pseudo-terminals
// named in LUMIVANE_PTY_PORTS are listed as local ports, so that the virtual module on a
// pseudo-terminal can be chosen in the window as a user chooses a board; a demo may also
// leave this machine's own ports out. Other builds list nothing here and read no variable.
#include <cstdlib>
#include <filesystem>

#include "serial/port_list.h"

namespace lumivane::serial {

#ifdef LUMIVANE_DEV_PORTS
std::vector<PortInfo> dev_local_ports() {
    std::vector<PortInfo> ports;
    const char* value = std::getenv(DEV_PTY_PORTS_VARIABLE);
    if (!value) return ports;
    const std::string list = value;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        const std::string name = list.substr(start, comma - start);
        start = comma + 1;
        // Pseudo-terminals only, and only those that exist: nothing else can be slipped in.
        std::error_code ec;
        if (name.rfind("/dev/pts/", 0) != 0 || !std::filesystem::exists(name, ec)) continue;
        bool seen = false;
        for (const PortInfo& p : ports) seen = seen || p.device == name;
        if (!seen) ports.push_back({name, DEV_PTY_PORT_DESCRIPTION});
    }
    return ports;
}

bool dev_ports_only() {
    const char* value = std::getenv(DEV_PORTS_ONLY_VARIABLE);
    return value && std::string(value) == "1";
}
#else
std::vector<PortInfo> dev_local_ports() { return {}; }
bool dev_ports_only() { return false; }
#endif

}  // namespace lumivane::serial
