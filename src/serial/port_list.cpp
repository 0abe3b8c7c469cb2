/*
 * Builds the port list the window shows: local ports (left out when dev_ports_only is set) plus
 * any dev pseudo-terminals, sorted so numbered names follow their numbers. The network ports named
 * in an environment variable come after them, in the order given. Network names are checked with
 * parse_network_port_name, and malformed or repeated ones are dropped.
 */
#include "serial/port_list.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "serial/rfc2217_port.h"
#include "serial/serial_error.h"
#include "serial/serial_port.h"

namespace lumivane::serial {

// Orders names with runs of digits compared by value, so COM2 sorts before COM10: after
// zero-skipping, the runs 2 and 10 have lengths 1 and 2. Other characters compare as unsigned
// bytes, and when one name is a prefix of the other, the shorter comes first.
bool port_name_less(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            std::size_t i_end = i, j_end = j;
            while (i_end < a.size() && digit(a[i_end])) ++i_end;
            while (j_end < b.size() && digit(b[j_end])) ++j_end;
            // Compare by value without converting: skip leading zeros, then length, then digits.
            std::size_t i0 = i, j0 = j;
            while (i0 + 1 < i_end && a[i0] == '0') ++i0;
            while (j0 + 1 < j_end && b[j0] == '0') ++j0;
            if (i_end - i0 != j_end - j0) return i_end - i0 < j_end - j0;
            int c = a.compare(i0, i_end - i0, b, j0, j_end - j0);
            if (c != 0) return c < 0;
            if (i_end - i != j_end - j) return i_end - i < j_end - j;  // "01" after "1", as a tie-break
            i = i_end;
            j = j_end;
            continue;
        }
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

std::vector<PortInfo> network_ports_from(const std::string& value) {
    std::vector<PortInfo> ports;
    std::size_t start = 0;
    // Uses <= so the last piece is read even when it is empty; after it, start passes the size.
    // For "x, ,y" the pieces are "x", " " and "y", and the blank one is dropped once trimmed.
    while (start <= value.size()) {
        std::size_t comma = value.find(',', start);
        if (comma == std::string::npos) comma = value.size();
        std::string name = value.substr(start, comma - start);
        auto not_space = [](unsigned char c) { return !std::isspace(c); };
        name.erase(name.begin(), std::find_if(name.begin(), name.end(), not_space));
        name.erase(std::find_if(name.rbegin(), name.rend(), not_space).base(), name.end());
        start = comma + 1;
        if (name.empty()) continue;
        try {
            parse_network_port_name(name);
        } catch (const SerialError&) {
            continue;
        }
        if (std::none_of(ports.begin(), ports.end(), [&](const PortInfo& p) { return p.device == name; }))
            ports.push_back({name, NETWORK_PORT_DESCRIPTION});
    }
    return ports;
}

std::vector<PortInfo> list_ports() {
    std::vector<PortInfo> ports = dev_ports_only() ? std::vector<PortInfo>{} : list_local_ports();
    for (PortInfo& p : dev_local_ports()) ports.push_back(std::move(p));
    std::stable_sort(ports.begin(), ports.end(),
                     [](const PortInfo& a, const PortInfo& b) { return port_name_less(a.device, b.device); });
    if (const char* value = std::getenv(NETWORK_PORTS_VARIABLE)) {
        for (PortInfo& p : network_ports_from(value)) ports.push_back(std::move(p));
    }
    return ports;
}

}  // namespace lumivane::serial
