#pragma once
// The failure kind of the bootloader client. The text names the operation, the address or
// command involved and the value that was wrong, so a user (or a log) can tell what broke.
#include <stdexcept>
#include <string>

namespace lumivane::esp {

class EspError : public std::runtime_error {
public:
    enum class Kind {
        Connect,      // no bootloader answered on the port
        Timeout,      // the device stopped answering within an operation's time-out
        Protocol,     // the device sent something that is not a valid answer
        Command,      // the device answered with a failure status
        Integrity,    // a digest or length check failed
        Unsupported,  // the operation does not apply to this chip or loader
        Argument,     // the caller asked for something impossible
        Port,         // the serial port failed or was closed
    };
    EspError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

}  // namespace lumivane::esp
