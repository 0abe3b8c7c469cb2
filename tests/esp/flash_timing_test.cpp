// Writes against a module whose flash takes the time a real one does to erase and program.
// The stub answers a block on arrival and works on it while the next one comes, so each
// wait must cover the work of the block before it, however well that block compressed.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "module_fixture.h"
#include "virtual-module/flash_memory.h"

namespace lumivane::esp {
namespace {

using namespace testing;

Bytes incompressible(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

// What each operation of the flash costs: nothing on the instant flash that tests use by
// default, the chip's typical times on the real one (which scripts/demo runs); looking at the
// bytes from outside costs nothing either way.
TEST(FlashTiming, EachOperationTakesTheChipsTime) {
    using std::chrono::microseconds;
    using std::chrono::nanoseconds;
    using virtual_module::FlashMemory;
    struct Case {
        const char* name;
        std::function<void(FlashMemory&)> operation;
        nanoseconds real;
    };
    const Bytes page(256, 0x00);
    const Case cases[] = {
        {"sector erase", [](FlashMemory& f) { f.erase_sector(3); }, microseconds(45000)},
        {"block erase", [](FlashMemory& f) { f.erase_block(0x10000); }, microseconds(150000)},
        {"range of a block and a sector", [](FlashMemory& f) { f.erase_range(0x10000, 0x11000); }, microseconds(195000)},
        {"page program", [&](FlashMemory& f) { f.program(0x1000, page); }, microseconds(400)},
        {"half a page", [&](FlashMemory& f) { f.program(0x1000, std::span(page).first(128)); }, microseconds(200)},
        {"read of 4 KiB over SPI", [](FlashMemory& f) { f.spi_read(0, 4096); }, microseconds(448)},
        {"read of 65 bytes over SPI", [](FlashMemory& f) { f.spi_read(0, 65); }, microseconds(14)},
        {"looking from outside", [](FlashMemory& f) { (void)f.read(0, 4096); }, nanoseconds(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlashMemory instant(4u << 20);
        c.operation(instant);
        EXPECT_EQ(instant.take_work(), nanoseconds(0));
        FlashMemory real(4u << 20, virtual_module::W25Q32JV_TYPICAL);
        c.operation(real);
        EXPECT_EQ(real.take_work(), c.real);
        EXPECT_EQ(real.take_work(), nanoseconds(0));  // taken once
    }
}

TEST(FlashTiming, BlockAfterAMegabyteOfPaddingIsWaitedFor) {
    // Data that does not compress keeps the image's average ratio near 2, while the block
    // holding the padding stands for a whole megabyte of erasing and programming.
    Bytes image = incompressible(1u << 20, 1);
    image.insert(image.end(), 1u << 20, 0xFF);
    Bytes tail = incompressible(64 * 1024, 2);
    image.insert(image.end(), tail.begin(), tail.end());
    FlashImage one{0x10000, image};

    auto options = module_options();
    options.flash_timing = virtual_module::FlashTiming::Real;
    Module m(options);
    {
        auto rom = m.connect();
        auto stub = rom->run_stub();
        stub->attach_flash();
        stub->change_baud(921600);
        stub->write_images(std::span(&one, 1), {});
        stub->verify_images(std::span(&one, 1), {});
    }
    m.vm.stop();
    const auto& flash = m.vm.chip().flash().bytes();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin() + 0x10000)) << "the flash does not hold the image";
}

}  // namespace
}  // namespace lumivane::esp
