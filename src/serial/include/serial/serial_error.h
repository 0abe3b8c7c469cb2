#pragma once
// The one failure kind of the serial layer. A failure that reaches the user carries a Russian
// sentence (what happened, what to do) and the technical detail (device, system error); a
// low-level fault of the network code carries the detail alone, for the port to word.
#include <string>

#include "base/worded_failure.h"

namespace lumivane::serial {

enum class SerialFailureKind {
    Open,        // the device could not be opened or configured
    Missing,     // no such device, or nothing answers at a network port's address
    Busy,        // another program (or another client of the access server) holds the port
    Denied,      // the system does not let this user open the device
    Io,          // a read, write or control request failed
    Closed,      // the peer closed the connection or the port is not open
    Negotiation, // the RFC 2217 server did not agree to a setting
    Forbidden,   // opening ports is switched off in this process
    NoControlLines,  // the port has no modem control lines: the system answered "not supported" to a line change
};

class SerialError : public FailureOf<SerialFailureKind> {
public:
    // A fault described by its detail only (network code, the forbidden-opening message).
    SerialError(Kind kind, const std::string& description) : FailureOf(kind, "", description, false) {}
    // A failure in the user's words: the sentence, then "Подробности: " and the detail on a
    // line of their own.
    SerialError(Kind kind, const std::string& sentence, const std::string& detail)
        : FailureOf(kind, sentence, detail, true) {}
};

}  // namespace lumivane::serial
