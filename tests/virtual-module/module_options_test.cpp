// The virtual module's options for the quirks of real chips, flash and adapters.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "esp/chip_esp32.h"
#include "virtual-module/options.h"

namespace lumivane::virtual_module {
namespace {

struct OptionCase {
    std::vector<std::string> args;
    std::function<bool(const Options&)> holds;
};

TEST(VirtualModuleOptions, QuirksOfChipsFlashAndAdapters) {
    const OptionCase cases[] = {
        {{"--package", "PICO-D4"}, [](const Options& o) { return o.package == 5 && o.flash_pins == esp::esp32::PICO_D4_SPI_PINS; }},
        {{"--package", "5"}, [](const Options& o) { return o.package == 5 && o.flash_pins == 0; }},
        {{"--efuse-spi-pads"}, [](const Options& o) { return o.efuse_spi_pads; }},
        {{"--flash-timing", "real"}, [](const Options& o) { return o.flash_timing == FlashTiming::Real; }},
        {{"--flash-timing", "instant"}, [](const Options& o) { return o.flash_timing == FlashTiming::Instant; }},
        {{"--fault", "mem-end-cut"}, [](const Options& o) { return o.fault.kind == FaultKind::MemEndCut; }},
        {{"--fault", "mem-end-lost"}, [](const Options& o) { return o.fault.kind == FaultKind::MemEndLost; }},
        {{"--adapter", "ftdi"}, [](const Options& o) { return o.adapter == "ftdi" && o.pacing; }},
        {{"--adapter", "ch340"}, [](const Options& o) { return o.adapter == "ch340" && o.pacing; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        EXPECT_TRUE(c.holds(parse_options(c.args)));
    }
    Options defaults = parse_options({});
    EXPECT_EQ(defaults.flash_timing, FlashTiming::Instant);
    EXPECT_TRUE(defaults.adapter.empty());
    EXPECT_FALSE(defaults.pacing);
}

TEST(VirtualModuleOptions, UnknownValuesAreRefusedByName) {
    const std::vector<std::vector<std::string>> refused = {
        {"--package", "PICO-D5"}, {"--flash-timing", "slow"}, {"--adapter", "pl2303"}, {"--fault", "mem-end"}};
    for (const auto& args : refused) {
        SCOPED_TRACE(args[1]);
        try {
            parse_options(args);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(args[0]), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace lumivane::virtual_module
