#pragma once
// The one failure kind of the serial layer. A failure that reaches the user carries a Russian
// sentence (what happened, what to do) and the technical detail (device, system error); a
// low-level fault of the network code carries the detail alone, for the port to word.
#include <stdexcept>
#include <string>

#include "text/details.h"

namespace lumivane::serial {

class SerialError : public std::runtime_error {
public:
    enum class Kind {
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
    // A fault described by its detail only (network code, the forbidden-opening message).
    SerialError(Kind kind, const std::string& description)
        : std::runtime_error(description), kind_(kind), detail_(description) {}
    // A failure in the user's words: the sentence, then "Подробности: " and the detail on a
    // line of their own.
    SerialError(Kind kind, const std::string& sentence, const std::string& detail)
        : std::runtime_error(text::with_details(sentence, detail)), kind_(kind), sentence_(sentence), detail_(detail) {}

    Kind kind() const { return kind_; }
    // Empty for a fault that has not been put into the user's words.
    const std::string& sentence() const { return sentence_; }
    const std::string& detail() const { return detail_; }

private:
    Kind kind_;
    std::string sentence_;
    std::string detail_;
};

}  // namespace lumivane::serial
