#pragma once
// The SerialError that an action on a port ends in; a test failure when it ends in none.
#include <gtest/gtest.h>

#include <functional>

#include "serial/serial_error.h"

namespace lumivane::testing {

inline serial::SerialError serial_failure_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const serial::SerialError& e) {
        return e;
    }
    ADD_FAILURE() << "no SerialError";
    return serial::SerialError(serial::SerialError::Kind::Open, "none");
}

}  // namespace lumivane::testing
