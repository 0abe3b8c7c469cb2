#include "app/failure_text.h"

#include "base/details.h"
#include "base/errors.h"
#include "base/worded_failure.h"

namespace lumivane {

std::string failure_text(const std::exception& error) {
    if (dynamic_cast<const InstallError*>(&error) != nullptr) return error.what();
    if (dynamic_cast<const WordedFailure*>(&error) != nullptr) return error.what();
    return text::with_details(UNEXPECTED_FAILURE, error.what());
}

}  // namespace lumivane
