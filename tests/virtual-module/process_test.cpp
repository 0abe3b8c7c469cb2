// The lumivane-virtual-module program itself: its listening line, one client after another,
// a clean end on SIGTERM with the flash dumped, and refusal of bad options.
#include <gtest/gtest.h>

#include <regex>

#include "child_process.h"
#include "base/path_text.h"
#include "esp/module_fixture.h"
#include "esp/test_image.h"

namespace lumivane::esp {
namespace {

using namespace testing;

TEST(VirtualModuleProgram, ServesClientsAndDumpsItsFlashOnSigterm) {
    TemporaryFile dump("esp-dump");
    ChildProcess program(VIRTUAL_MODULE_PROGRAM, {"--listen", "127.0.0.1:0", "--flash-size", "8", "--dump", utf8_text(dump.path)});
    auto line = program.read_line(std::chrono::seconds(10));
    ASSERT_TRUE(line.has_value());
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*line, m, std::regex("listening on (rfc2217://127\\.0\\.0\\.1:([0-9]+))"))) << *line;
    std::string url = m[1];

    Bytes image = firmware_like(200000, 11);
    FlashImage one{0x7C0000, image};
    auto log = std::make_shared<NullLogger>();
    SerialBootloader bootloader(log);
    {
        auto rom = bootloader.detect_chip(url, 3);
        auto stub = rom->run_stub();
        stub->attach_flash();
        EXPECT_EQ(stub->flash_id() >> 16 & 0xFF, 23u);
        stub->write_images(std::span(&one, 1), {});
    }
    {
        auto rom = bootloader.detect_chip(url, 3);
        auto stub = rom->run_stub();
        stub->verify_images(std::span(&one, 1), {});
    }
    program.terminate();
    auto status = program.wait(std::chrono::seconds(10));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    Bytes flash = dump.read();
    ASSERT_EQ(flash.size(), 8u << 20);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin() + 0x7C0000));
    EXPECT_EQ(flash[0], 0xFF);
}

TEST(VirtualModuleProgram, RefusesUnknownOptions) {
    ChildProcess program(VIRTUAL_MODULE_PROGRAM, {"--flash-size", "3"});
    auto status = program.wait(std::chrono::seconds(10));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 2);
}

}  // namespace
}  // namespace lumivane::esp
