// The bootloader client on Windows through a COM port: Wine maps LUMIVANE_TEST_COM to the
// pseudo-terminal of the virtual module (lumivane-virtual-module --pty, run by
// lumivane-pty-peer). A pseudo-terminal has no modem lines, so the module starts with BOOT
// held, and the client says what the user has to press instead of resetting it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "esp/connection.h"
#include "esp/module_fixture.h"
#include "support/pseudo_random.h"

namespace lumivane::esp {
namespace {

using testing::CaptureLogger;
using testing::has_line;

std::string served_port() {
    const char* name = std::getenv("LUMIVANE_TEST_COM");
    return name ? name : "";
}

TEST(ModuleOnComPort, ConnectsStartsTheStubAt921600WritesVerifiesAndReadsBack) {
    const std::string device = served_port();
    if (device.empty()) GTEST_SKIP() << "LUMIVANE_TEST_COM is not set: run through lumivane-pty-peer --serve";
    auto log = std::make_shared<CaptureLogger>();
    SerialBootloader bootloader(log);
    auto rom = bootloader.detect_chip(device, 3);
    EXPECT_EQ(rom->chip_name(), "ESP32");
    // The Windows port refuses the lines as the termios one does: the user is told once what
    // to press, and the chip, whose BOOT is held, answers.
    EXPECT_TRUE(has_line(log->lines(), "Автоматический вход в режим прошивки (download) через порт " + device + " невозможен"))
        << ::testing::PrintToString(log->lines());

    auto stub = rom->run_stub();
    stub->attach_flash();
    stub->change_baud(921600);
    EXPECT_EQ(stub->port().baud_rate(), 921600u);
    const Bytes data = lumivane::testing::pseudo_random_bytes(256 * 1024);
    const FlashImage images[] = {{0x10000, data}};
    stub->write_images(images, {});
    stub->verify_images(images, {});
    EXPECT_EQ(stub->read_flash(0x10000, static_cast<std::uint32_t>(data.size())), data);

    // The final reset cannot go through the lines either: a line asks for EN instead.
    stub->hard_reset();
    EXPECT_TRUE(has_line(log->lines(), "Автоматический перезапуск через порт " + device + " невозможен"))
        << ::testing::PrintToString(log->lines());
}

}  // namespace
}  // namespace lumivane::esp
