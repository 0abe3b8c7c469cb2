#pragma once
// The failure kind of the bootloader client. The user reads a Russian sentence (what happened,
// what to do), then on a line of its own "Подробности: " and the technical detail: the
// command, address, time-out or port error involved.
#include <stdexcept>
#include <string>

#include "text/details.h"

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
    // A failure known by its detail; its sentence follows from the kind until the operation
    // it happened in words it (see worded_connection.h).
    EspError(Kind kind, const std::string& detail);
    // A failure already in the user's words.
    EspError(Kind kind, const std::string& sentence, const std::string& detail)
        : std::runtime_error(text::with_details(sentence, detail)), kind_(kind), sentence_(sentence), detail_(detail),
          worded_(true) {}

    Kind kind() const { return kind_; }
    const std::string& sentence() const { return sentence_; }
    const std::string& detail() const { return detail_; }
    // True once the sentence says what happened in the operation the user started.
    bool worded() const { return worded_; }

private:
    Kind kind_;
    std::string sentence_;
    std::string detail_;
    bool worded_ = false;
};

}  // namespace lumivane::esp
