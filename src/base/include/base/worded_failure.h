#pragma once
// A failure in the user's words, one shape for every layer: a Russian sentence (what happened,
// what to do), then on a line of its own "Подробности: " and the technical detail (the device,
// command, address, time-out or system error involved). A fault known only by its detail has
// no sentence, or a general one, until the operation it happened in words it. Each layer names
// its own kinds (serial::SerialError, esp::EspError), so a handler still tells a port's failure
// from the bootloader client's.
#include <stdexcept>
#include <string>

#include "base/details.h"

namespace lumivane {

class WordedFailure : public std::runtime_error {
public:
    // Empty for a fault that has not been put into the user's words.
    const std::string& sentence() const { return sentence_; }
    const std::string& detail() const { return detail_; }
    // True once the sentence says what happened in the operation the user started.
    bool worded() const { return worded_; }

protected:
    WordedFailure(const std::string& sentence, const std::string& detail, bool worded)
        : std::runtime_error(worded || !sentence.empty() ? text::with_details(sentence, detail) : detail),
          sentence_(sentence),
          detail_(detail),
          worded_(worded) {}

private:
    std::string sentence_;
    std::string detail_;
    bool worded_;
};

// A worded failure of one layer, with that layer's kinds.
template <class KindType>
class FailureOf : public WordedFailure {
public:
    using Kind = KindType;
    Kind kind() const { return kind_; }

protected:
    FailureOf(Kind kind, const std::string& sentence, const std::string& detail, bool worded)
        : WordedFailure(sentence, detail, worded), kind_(kind) {}

private:
    Kind kind_;
};

}  // namespace lumivane
