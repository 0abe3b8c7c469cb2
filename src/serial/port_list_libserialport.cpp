/*
 * Lists ports through libserialport on systems other than Linux, freeing the library's list before
 * returning.
 */
#ifndef __linux__
#include <libserialport.h>

#include "serial/port_list.h"

namespace lumivane::serial {

std::vector<PortInfo> list_local_ports() {
    std::vector<PortInfo> ports;
    sp_port** list = nullptr;
    if (sp_list_ports(&list) != SP_OK) return ports;
    for (sp_port** p = list; *p; ++p) {
        const char* name = sp_get_port_name(*p);
        const char* description = sp_get_port_description(*p);
        if (!name) continue;
        // A null or empty description falls back to the port's name.
        ports.push_back({name, description && *description ? description : name});
    }
    sp_free_port_list(list);
    return ports;
}

}  // namespace lumivane::serial
#endif
