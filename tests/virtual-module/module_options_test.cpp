// The virtual module's options for the quirks of real chips, flash and adapters.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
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

// The program's command line, read as every tool reads its own.
TEST(VirtualModuleOptions, CommandLineIsReadAsEveryToolReadsIt) {
    struct Outcome {
        std::optional<int> status;
        std::string out, err;
        Options options;
    };
    const auto read = [](const std::vector<std::string>& args) {
        Outcome o;
        std::ostringstream out, err;
        o.status = read_options(args, o.options, out, err);
        o.out = out.str();
        o.err = err.str();
        return o;
    };

    const Outcome attached = read({"--flash-size=8", "--console", "crash", "--listen=127.0.0.1:5000", "--pty"});
    EXPECT_FALSE(attached.status) << attached.err;
    EXPECT_EQ(attached.options.flash_bytes, 8u << 20);
    EXPECT_EQ(attached.options.capacity_code, 23);
    EXPECT_EQ(attached.options.console, ConsoleMode::Crash);
    EXPECT_EQ(attached.options.listen_port, 5000);
    EXPECT_TRUE(attached.options.pty);
    EXPECT_EQ(attached.out + attached.err, "");

    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"--flash-size", "3", "--help"}, {"--no-such-option", "-h"}}) {
        const Outcome o = read(args);
        EXPECT_EQ(o.status, 0) << args.front();
        EXPECT_EQ(o.out, usage());
        EXPECT_EQ(o.err, "");
    }

    struct Refusal {
        std::vector<std::string> args;
        std::string problem;
    };
    const Refusal refusals[] = {
        {{"--flash-size", "3"}, "--flash-size: 4, 8 or 16 (MB), or a capacity code 18-25"},
        {{"--fault=stall@x"}, "--fault: not a number: \"x\""},
        {{"--fault-plan", "none,drop"}, "--fault-plan: drop-frame, corrupt-frame, stall, press-en, disconnect-after=N, "
                                         "mem-end-cut, mem-end-lost or none, not \"drop\""},
        {{"--listen", "--pty"}, "--listen needs a value"},
        {{"--pty=yes"}, "--pty takes no value"},
        {{"--pty", "stray"}, "unexpected argument \"stray\""},
        {{"--press-en-after", "1500"},
         "--press-en-after needs --pty: on an RFC 2217 port the installer resets the board itself"},
    };
    for (const Refusal& r : refusals) {
        const Outcome o = read(r.args);
        EXPECT_EQ(o.status, 2) << r.problem;
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "lumivane-virtual-module: " + r.problem + " (lumivane-virtual-module --help shows the usage)\n");
        // In this process the same line throws, without the program's name.
        try {
            parse_options(r.args);
            ADD_FAILURE() << "accepted: " << r.problem;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), r.problem);
        }
    }
}

}  // namespace
}  // namespace lumivane::virtual_module
