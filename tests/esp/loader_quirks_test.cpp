// What real chips do that a naive client gets wrong, reproduced by the virtual module and
// met by the client: the stub starting before the ROM's answer to MEM_END is out, flash on
// other pins than the default ones, and the two forms of CHANGE_BAUDRATE.
#include <gtest/gtest.h>

#include <thread>

#include "esp/chip_esp32.h"
#include "esp/link.h"
#include "module_fixture.h"

namespace lumivane::esp {
namespace {

using namespace testing;
using virtual_module::FaultKind;
using virtual_module::Options;

TEST(StubStart, StartsWhateverBecameOfTheAnswerToMemEnd) {
    const std::pair<const char*, FaultKind> cases[] = {
        {"answer whole", FaultKind::None},
        {"answer cut short", FaultKind::MemEndCut},
        {"answer lost", FaultKind::MemEndLost},
    };
    for (const auto& [name, fault] : cases) {
        SCOPED_TRACE(name);
        Options o = module_options();
        o.fault.kind = fault;
        Module m(o);
        auto rom = m.connect();
        auto stub = rom->run_stub();
        EXPECT_TRUE(stub->is_stub());
        // The framed stream goes on normally after the greeting.
        stub->attach_flash();
        EXPECT_EQ(stub->read_flash(0x1000, 0x2000), Bytes(0x2000, 0xFF));
    }
}

struct PinCase {
    const char* name;
    std::uint32_t flash_pins;  // where the module's flash is wired
    bool in_efuse;             // those pins burnt into the SPI pad eFuses
    std::uint32_t id;          // what the client reads after attaching
    bool retried;              // whether it had to try the PICO-D4 pins
};

TEST(FlashPins, AttachFindsTheFlashWhereItIsWired) {
    const std::uint32_t hspi = esp32::spi_pins(14, 12, 13, 4, 15);
    const PinCase cases[] = {
        {"default pins", 0, false, 0x001640EF, false},
        {"PICO-D4 with nothing in eFuse", esp32::PICO_D4_SPI_PINS, false, 0x001640EF, true},
        {"PICO-D4 with its pins in eFuse", esp32::PICO_D4_SPI_PINS, true, 0x001640EF, false},
        {"other pins named in eFuse", hspi, true, 0x001640EF, false},
        {"other pins named nowhere", hspi, false, 0xFFFFFF, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Options o = module_options();
        o.flash_pins = c.flash_pins;
        o.efuse_spi_pads = c.in_efuse;
        Module m(o);
        m.log->set_verbosity(Verbosity::Verbose);
        auto retries = [&] {
            int n = 0;
            for (const auto& line : m.log->lines()) n += line.find("проверяются выводы ESP32-PICO-D4") != std::string::npos;
            return n;
        };
        auto rom = m.connect();
        if (c.flash_pins != 0) {
            EXPECT_EQ(rom->flash_id(), 0xFFFFFFu) << "answered before an attach with its pins";
        }
        // The ROM (as the module check uses it) and then the stub (as the installation does).
        rom->attach_flash();
        EXPECT_EQ(rom->flash_id(), c.id);
        EXPECT_EQ(retries(), c.retried ? 1 : 0);
        auto stub = rom->run_stub();
        stub->attach_flash();
        EXPECT_EQ(stub->flash_id(), c.id);
        EXPECT_EQ(retries(), c.retried ? 2 : 0);
    }
}

struct BaudCase {
    const char* name;
    bool stub;
    std::uint32_t second_word;  // kCurrent stands for the rate in use
    bool accepted;              // the loader answers without a failure
    bool answers_at_new_rate;
};
constexpr std::uint32_t kCurrent = 1;

TEST(BaudChange, BothWordsCountInEachForm) {
    const BaudCase cases[] = {
        {"ROM with 0", false, 0, true, true},
        {"ROM with the current rate", false, kCurrent, false, false},
        {"stub with the current rate", true, kCurrent, true, true},
        {"stub with 0: a zero divider", true, 0, true, false},
        {"stub with the new rate", true, 921600, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Module m;
        auto rom = m.connect();
        std::unique_ptr<Connection> stub = c.stub ? rom->run_stub() : nullptr;
        serial::SerialPort& port = rom->port();
        Loader loader = c.stub ? Loader::Stub : Loader::Rom;
        NullLogger quiet;
        Link link(port, quiet);
        std::uint32_t second = c.second_word == kCurrent ? port.baud_rate() : c.second_word;
        link.send_command(Op::ChangeBaudrate, words({921600, second}));
        auto answer = link.wait_response(Op::ChangeBaudrate, loader, Clock::now() + std::chrono::seconds(3));
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(!answer->failed, c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(answer->error, 0x01);  // invalid parameter
            continue;
        }
        port.set_baud_rate(921600);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        link.discard_input();
        link.send_command(Op::ReadReg, words({esp32::CHIP_DETECT_MAGIC_REG}));
        auto magic = link.wait_response(Op::ReadReg, loader, Clock::now() + std::chrono::seconds(1));
        EXPECT_EQ(magic.has_value() && magic->value == esp32::CHIP_MAGIC, c.answers_at_new_rate);
    }
}

}  // namespace
}  // namespace lumivane::esp
