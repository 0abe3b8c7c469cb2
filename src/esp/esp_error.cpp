#include "esp/esp_error.h"

#include "esp/failure_texts.h"

namespace lumivane::esp {

EspError::EspError(Kind kind, const std::string& detail)
    : FailureOf(kind, failure_sentence(kind, Step::Unknown), detail, false) {}

}  // namespace lumivane::esp
