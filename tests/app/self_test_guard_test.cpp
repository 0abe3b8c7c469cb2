// The program's own serial-port switch, as the self-test throws it. It cannot be undone, so
// these cases live in a process of their own.
#include <gtest/gtest.h>

#include "app/operations.h"
#include "app/self_test.h"
#include "serial/serial_error.h"
#include "serial/serial_port.h"

namespace lumivane {
namespace {

TEST(SelfTestGuard, EverySerialOpenFailsAfterTheSwitch) {
    default_operations().forbid_serial_open(FORBIDDEN_OPEN);
    // A local name that does not exist and a network name on loopback: were the switch not
    // thrown, each would fail differently (or connect), never with this message.
    for (const std::string device : {"/dev/lumivane-no-such-port", "rfc2217://127.0.0.1:9"}) {
        auto port = serial::create_port();
        try {
            port->open(device);
            ADD_FAILURE() << device << " opened";
        } catch (const serial::SerialError& error) {
            EXPECT_EQ(error.kind(), serial::SerialError::Kind::Forbidden) << device;
            EXPECT_STREQ(error.what(), "Self-test must never open serial ports");
        }
        EXPECT_FALSE(port->is_open());
    }
}

}  // namespace
}  // namespace lumivane
