#pragma once
// The window's view of a record that the serial-port layer owns. Declared here only until
// that layer's enumeration lands; then it is replaced by the real one.
#include <string>

namespace lumivane {

// One port as the serial-port access lists it.
struct PortInfo {
    std::string device;
    std::string description;
};

}  // namespace lumivane
