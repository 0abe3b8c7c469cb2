#pragma once
// A connection whose failures say, in the user's words, in which operation they happened
// ("Связь с модулем прервалась во время чтения flash. ..."), with the technical detail kept.
#include <memory>

#include "esp/connection.h"
#include "esp/esp_error.h"
#include "esp/failure_texts.h"
#include "serial/serial_error.h"

namespace lumivane::esp {

std::unique_ptr<Connection> worded(std::unique_ptr<Connection> connection);

// Runs one operation; a failure that is not yet in the user's words gets the sentence for its
// kind in this step. The forbidden-opening failure keeps its own words.
template <typename Body>
auto in_step(Step step, Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const EspError& e) {
        if (e.worded()) throw;
        throw EspError(e.kind(), failure_sentence(e.kind(), step), e.detail());
    } catch (const serial::SerialError& e) {
        if (e.kind() == serial::SerialError::Kind::Forbidden) throw;
        throw EspError(EspError::Kind::Port, failure_sentence(EspError::Kind::Port, step), e.detail());
    }
}

}  // namespace lumivane::esp
