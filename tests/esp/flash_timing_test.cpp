// Writes against a module whose flash takes the time a real one does to erase and program.
// The stub answers a block on arrival and works on it while the next one comes, so each
// wait must cover the work of the block before it, however well that block compressed.
#include <gtest/gtest.h>

#include <random>

#include "module_fixture.h"

namespace lumivane::esp {
namespace {

using namespace testing;

Bytes incompressible(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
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
