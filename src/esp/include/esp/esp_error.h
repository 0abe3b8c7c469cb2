#pragma once
// The failure kind of the bootloader client. The user reads a Russian sentence (what happened,
// what to do), then on a line of its own "Подробности: " and the technical detail: the
// command, address, time-out or port error involved.
#include <string>

#include "base/worded_failure.h"

namespace lumivane::esp {

enum class EspFailureKind {
    Connect,      // no bootloader answered on the port
    Timeout,      // the device stopped answering within an operation's time-out
    Protocol,     // the device sent something that is not a valid answer
    Command,      // the device answered with a failure status
    Integrity,    // a digest or length check failed
    Unsupported,  // the operation does not apply to this chip or loader
    Argument,     // the caller asked for something impossible
    Port,         // the serial port failed or was closed
};

class EspError : public FailureOf<EspFailureKind> {
public:
    // A failure known by its detail; its sentence follows from the kind until the operation
    // it happened in words it (see worded_connection.h).
    EspError(Kind kind, const std::string& detail);
    // A failure already in the user's words.
    EspError(Kind kind, const std::string& sentence, const std::string& detail)
        : FailureOf(kind, sentence, detail, true) {}
};

}  // namespace lumivane::esp
