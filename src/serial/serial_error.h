#pragma once
// The one failure kind of the serial layer. Its text says what failed, on which device and
// with which value, so that a caller can show it as the failure's own description.
#include <stdexcept>
#include <string>

namespace lumivane::serial {

class SerialError : public std::runtime_error {
public:
    enum class Kind {
        Open,        // the device could not be opened or configured
        Io,          // a read, write or control request failed
        Closed,      // the peer closed the connection or the port is not open
        Negotiation, // the RFC 2217 server did not agree to a setting
        Forbidden,   // opening ports is switched off in this process
    };
    SerialError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

}  // namespace lumivane::serial
