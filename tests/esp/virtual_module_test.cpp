// The client against the virtual module over RFC 2217 on loopback: connecting, chip facts,
// flash round trips on every flash size, link speeds and both resets.
#include <gtest/gtest.h>

#include <regex>

#include "base/digest.h"
#include "module_fixture.h"
#include "test_image.h"
#include "base/counts.h"

namespace lumivane::esp {
namespace {

using namespace testing;
using virtual_module::Options;

// The default module is an ESP32-D0WD-V3, revision 3.1, with secure boot and flash encryption off.
// A plain connect leaves the ROM loader in charge, not the stub.
TEST(VirtualModule, ConnectsAndDescribesTheDefaultChip) {
    Module m;
    auto esp = m.connect();
    EXPECT_EQ(esp->chip_name(), "ESP32");
    EXPECT_EQ(esp->chip_description(), "ESP32-D0WD-V3 (ревизия v3.1)");
    EXPECT_FALSE(esp->secure_boot_enabled());
    EXPECT_FALSE(esp->flash_encryption_enabled());
    EXPECT_EQ(esp->mac(), (Mac{0x24, 0x0A, 0xC4, 0x12, 0x34, 0x56}));
    EXPECT_FALSE(esp->is_stub());
    auto lines = m.log->lines();
    // ASSERT rather than EXPECT, because front() on an empty vector would be undefined.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "message: Подключение… (Connecting)");
}

TEST(VirtualModule, LogTellsEachPhaseWithOneSummaryAfterReadingWritingAndVerifying) {
    Module m;
    {
        // The session objects live only inside these braces, so the log is read after the whole
        // run, hard reset included, has finished.
        auto rom = m.connect();
        auto stub = rom->run_stub();
        stub->attach_flash();
        stub->change_baud(460800);
        stub->read_flash(0, 65536);
        Bytes image = application_image("2.6.3", 20000);
        FlashImage firmware{0x10000, image};
        stub->write_images(std::span(&firmware, 1), {});
        stub->verify_images(std::span(&firmware, 1), {});
        stub->hard_reset();
    }
    // The byte count the summaries should show, built with the same count function the client
    // uses. It therefore carries the same digit grouping and noun form.
    const std::string bytes = text::count(application_image("2.6.3", 20000).size(), text::nouns::BYTE);
    // The figures, or (on the instant flash) the note that the transfer was too quick to time.
    const std::regex figures("(за [0-9]+,[0-9] с \\([0-9]+,[0-9] кбит/с\\)|менее чем за 0,1 с)$");
    // Each line's trailing figures, or the too-quick note, become one placeholder so the
    // comparison does not depend on timing. For example, "за 0,4 с (1310,7 кбит/с)" becomes "за …
    // с (… кбит/с)". "65 536 байт менее чем за 0,1 с" likewise ends as "65 536 байт за … с (…
    // кбит/с)".
    std::vector<std::string> lines;
    for (const std::string& line : m.log->lines()) lines.push_back(std::regex_replace(line, figures, "за … с (… кбит/с)"));
    // The read, the write and the verify each get exactly one summary. The progress label is set
    // and then cleared to empty, and the RTS reset comes last.
    const std::vector<std::string> expected{
        "message: Подключение… (Connecting)",
        "message: Попытка 1 из 3",
        "message: Подключено: ESP32",
        "stage: Передача программы записи (stub) в память модуля…",
        "message: Программа записи (stub) запущена",
        "message: Смена скорости: 460800 бод",
        "stage: Чтение flash с адреса 0x00000000: 65\u00A0536 байт…",
        "message: Чтение flash завершено: 65\u00A0536 байт за … с (… кбит/с)",
        "stage: Запись образа 1 из 1 по адресу 0x00010000…",
        "progress label: Образ 1 из 1",
        "progress label: ",
        "message: Запись flash завершена: " + bytes + " за … с (… кбит/с)",
        "stage: Проверка записанного (MD5)…",
        "message: Проверка flash завершена, MD5 совпадает: " + bytes + " за … с (… кбит/с)",
        "message: Перезапуск модуля: сброс через линию RTS…",
    };
    // The whole vectors are compared, so an extra, missing or reordered line fails just as a
    // changed one does.
    EXPECT_EQ(lines, expected);
}

// One option change together with every fact the client should then report about the chip.
struct ChipCase {
    const char* name;
    std::function<void(Options&)> configure;
    const char* description;
    bool secure_boot;
    bool flash_encryption;
    std::uint32_t flash_id;
};

// The flash id's third byte follows the capacity code: 24 gives 0x18 in 0x001840EF, 21 gives 0x15
// and 25 gives 0x19. The default 0x16 is 22, while the low bytes 0x40EF stay the same in every
// case.
TEST(VirtualModule, ChipFactsFollowTheEfuses) {
    const ChipCase cases[] = {
        {"revision 1.0 D0WDQ6", [](Options& o) { o.revision_major = 1, o.revision_minor = 0, o.package = 0; },
         "ESP32-D0WDQ6 (ревизия v1.0)", false, false, 0x001640EF},
        {"PICO-V3", [](Options& o) { o.package = 5, o.revision_minor = 0; }, "ESP32-PICO-V3 (ревизия v3.0)", false, false, 0x001640EF},
        {"secure boot", [](Options& o) { o.secure_boot = true; }, "ESP32-D0WD-V3 (ревизия v3.1)", true, false, 0x001640EF},
        {"flash encryption", [](Options& o) { o.flash_encryption = true; }, "ESP32-D0WD-V3 (ревизия v3.1)", false, true, 0x001640EF},
        {"16 MB", [](Options& o) { o.flash_bytes = 16u << 20, o.capacity_code = 24; }, "ESP32-D0WD-V3 (ревизия v3.1)", false, false, 0x001840EF},
        {"capacity code 21", [](Options& o) { o.capacity_code = 21; }, "ESP32-D0WD-V3 (ревизия v3.1)", false, false, 0x001540EF},
        {"capacity code 25", [](Options& o) { o.capacity_code = 25; }, "ESP32-D0WD-V3 (ревизия v3.1)", false, false, 0x001940EF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Options o = module_options();
        c.configure(o);
        Module m(o);
        auto esp = m.connect();
        // Every case attaches the flash before it queries flash_id.
        esp->attach_flash();
        EXPECT_EQ(esp->chip_description(), c.description);
        EXPECT_EQ(esp->secure_boot_enabled(), c.secure_boot);
        EXPECT_EQ(esp->flash_encryption_enabled(), c.flash_encryption);
        EXPECT_EQ(esp->flash_id(), c.flash_id);
    }
}

// A chip other than the ESP32 is still named. Decoding its efuses as an ESP32, or starting the
// ESP32 stub, throws EspError instead of reporting values.
TEST(VirtualModule, OtherChipIsNamedAndNotDecodedAsAnEsp32) {
    Options o = module_options();
    o.chip = "ESP32-S3";
    Module m(o);
    auto esp = m.connect();
    EXPECT_EQ(esp->chip_name(), "ESP32-S3");
    EXPECT_THROW(esp->secure_boot_enabled(), EspError);
    EXPECT_THROW(esp->run_stub(), EspError);
}

// What a flash holds after the images are written: each image's sectors erased, then the
// image's bytes.
Bytes expected_flash(Bytes flash, const std::vector<std::pair<std::uint32_t, Bytes>>& images) {
    for (const auto& [offset, data] : images) {
        // The end is rounded up to the next 4 KiB sector boundary, while the start is used as
        // given, so offsets are expected to be sector-aligned. An image of 0x5123 bytes at 0x1000
        // ends at 0x6123, so 0x1000..0x7000 is erased and 0x6123..0x7000 stays 0xFF after the
        // copy.
        std::size_t end = (offset + data.size() + 0xFFF) / 0x1000 * 0x1000;
        std::fill(flash.begin() + offset, flash.begin() + static_cast<std::ptrdiff_t>(end), 0xFF);
        std::copy(data.begin(), data.end(), flash.begin() + offset);
    }
    // flash was taken by value, so the caller's before image is left unchanged.
    return flash;
}

TEST(VirtualModule, WritesVerifiesAndReadsEveryFlashSizeByteExactly) {
    for (std::uint32_t megabytes : {4u, 8u, 16u}) {
        SCOPED_TRACE(megabytes);
        // The size in bytes; for example, 4 becomes 4 << 20 = 4194304.
        std::uint32_t size = megabytes << 20;
        // Seeding with the size makes each flash size start from different non-blank contents.
        Bytes before = firmware_like(size, megabytes);  // a flash that is not blank
        TemporaryFile prefill("esp-prefill");
        prefill.write(before);
        Options o = module_options();
        o.flash_bytes = size;
        // The capacity code is log2 of the size: 4 MiB is 2^22, so countr_zero gives 22. That is
        // the 0x16 seen in the default flash id.
        o.capacity_code = static_cast<std::uint8_t>(std::countr_zero(size));
        o.flash_file = prefill.path;
        Module m(o);

        // The images cover an odd length (0x5123), one shorter than a sector (0xC00, so
        // 0x8000..0x9000 is erased), an all-0xFF image and a large application. The last image
        // ends just below the top: its erase runs to size - 0x7000.
        std::vector<std::pair<std::uint32_t, Bytes>> images{
            {0x1000, firmware_like(0x5123, 1)},
            {0x8000, firmware_like(0xC00, 2)},
            {0xE000, Bytes(0x2000, 0xFF)},
            {0x10000, application_image("2.6.3", 700001)},
            {size - 0x10000, firmware_like(0x8002, 3)},  // the top of the flash, odd length
        };
        std::vector<FlashImage> list;
        for (auto& [offset, data] : images) list.push_back({offset, data});
        // The expectation is built from the prefilled contents, so any byte outside the erased
        // sectors must survive the write unchanged.
        Bytes expected = expected_flash(before, images);
        Bytes read;
        {
            auto rom = m.connect();
            auto stub = rom->run_stub();
            ASSERT_TRUE(stub->is_stub());
            stub->attach_flash();
            stub->write_images(list, FlashSettings{"dio", "4MB", "40m"});
            stub->verify_images(list, FlashSettings{"dio", "4MB", "40m"});
            read = stub->read_flash(0, size);
            // The last progress report must show the full size done out of the full size, so the
            // read's progress reaches its end.
            EXPECT_EQ(m.log->last_progress(), (std::pair<std::uint64_t, std::uint64_t>{size, size}));
        }
        // The module is stopped before its own flash is compared directly.
        m.vm.stop();
        ASSERT_EQ(read.size(), size);
        // EXPECT_TRUE on == keeps a mismatch from printing megabytes of content.
        EXPECT_TRUE(read == expected) << "flash read differs from what was written";
        EXPECT_TRUE(m.vm.chip().flash().bytes() == expected) << "module flash differs from what was written";
    }
}

// Random bytes at 0x20000 are checked against the default flash. Verify must throw an Integrity
// error that names the range, rather than pass.
TEST(VirtualModule, VerifyDetectsAnImageThatIsNotInFlash) {
    Module m;
    auto rom = m.connect();
    auto stub = rom->run_stub();
    stub->attach_flash();
    Bytes image = firmware_like(5000, 9);
    FlashImage one{0x20000, image};
    try {
        stub->verify_images(std::span(&one, 1), {});
        FAIL() << "verified a blank range";
    } catch (const EspError& e) {
        EXPECT_EQ(e.kind(), EspError::Kind::Integrity);
        // The address has eight hex digits, and 5000 stays ungrouped because it is below 10000.
        EXPECT_NE(std::string(e.what()).find("flash по адресу 0x00020000, 5000 байт: MD5 на модуле"), std::string::npos)
            << e.what();
    }
}

// The same write, verify and read run through the ROM loader without the stub, and the read-back
// must equal the image byte for byte.
TEST(VirtualModule, RomLoaderWritesVerifiesAndReadsToo) {
    Module m;
    auto rom = m.connect();
    rom->attach_flash();
    Bytes image = firmware_like(3000, 4);
    FlashImage one{0x9000, image};
    rom->write_images(std::span(&one, 1), {});
    rom->verify_images(std::span(&one, 1), {});
    EXPECT_EQ(rom->read_flash(0x9000, 3000), image);
}

// After each speed change the host port's rate must have followed. A read that still succeeds
// afterwards shows that both sides switched, and the untouched flash reads as 0xFF.
TEST(VirtualModule, LinkSpeedChangesInRomAndStubForms) {
    Module m;
    auto rom = m.connect();
    rom->attach_flash();
    rom->change_baud(230400);
    EXPECT_EQ(rom->port().baud_rate(), 230400u);
    EXPECT_EQ(rom->read_flash(0, 100), Bytes(100, 0xFF));
    auto stub = rom->run_stub();
    stub->change_baud(921600);
    EXPECT_EQ(stub->port().baud_rate(), 921600u);
    EXPECT_EQ(stub->read_flash(0, 0x3000), Bytes(0x3000, 0xFF));
}

TEST(VirtualModule, HostAtTheWrongRateGetsNoAnswer) {
    // The module garbles bytes sent at another rate than its UART runs, so a client that
    // forgot to follow a speed change fails: the tests above would otherwise prove nothing.
    Module m;
    auto rom = m.connect();
    auto stub = rom->run_stub();
    // The host rate changes without change_baud, so the module keeps its own rate. The next
    // command then gets no usable answer and throws.
    stub->port().set_baud_rate(460800);
    EXPECT_THROW(stub->flash_id(), EspError);
}

TEST(VirtualModule, PacedWireStillCarriesEverything) {
    // A fixed adapter latency, and each USB bridge model with its frames, packets and timer.
    const std::pair<const char*, std::function<void(Options&)>> wires[] = {
        {"1 ms latency", [](Options& o) { o.latency_ms = 1; }},
        {"ftdi", [](Options& o) { o.adapter = "ftdi"; }},
        {"cp210x", [](Options& o) { o.adapter = "cp210x"; }},
        {"ch340", [](Options& o) { o.adapter = "ch340"; }},
    };
    // Every wire runs the same path: pacing on, a switch to 921600, then a 40000-byte write and
    // read that must come back exact.
    for (const auto& [name, configure] : wires) {
        SCOPED_TRACE(name);
        Options o = module_options();
        o.pacing = true;
        configure(o);
        Module m(o);
        auto rom = m.connect();
        auto stub = rom->run_stub();
        stub->attach_flash();
        stub->change_baud(921600);
        Bytes image = firmware_like(40000, 5);
        FlashImage one{0x10000, image};
        stub->write_images(std::span(&one, 1), {});
        EXPECT_EQ(stub->read_flash(0x10000, 40000), image);
    }
}

TEST(VirtualModule, HardResetLeavesTheLoaderAndAResetIntoTheBootloaderComesBack) {
    Module m;
    {
        auto rom = m.connect();
        auto stub = rom->run_stub();
        stub->attach_flash();
        Bytes bootloader{0xE9, 0x03, 0x02, 0x20};
        Bytes app = application_image("2.6.3");
        std::vector<FlashImage> images{{0x1000, bootloader}, {0x10000, app}};
        // Both images go in before the reset, so the hard reset starts the written application.
        stub->write_images(images, {});
        stub->change_baud(460800);
        serial::SerialPort& port = stub->port();
        // The host goes back to 115200 for the application's console. Discarding the input first
        // keeps leftover loader bytes out of the lines read next.
        port.set_baud_rate(115200);
        port.discard_input();
        stub->hard_reset();
        // Reading stops at the application's banner, or after 5 seconds.
        auto lines = read_console_until(port, "ESP32 Kestrahelm 2.6.3; reset reason:", std::chrono::seconds(5));
        EXPECT_TRUE(has_line(lines, "rst:0x1 (POWERON_RESET),boot:0x13 (SPI_FAST_FLASH_BOOT)"));
        EXPECT_TRUE(has_line(lines, "ESP32 Kestrahelm 2.6.3; reset reason: power-on"));
        EXPECT_THROW(stub->flash_id(), EspError);  // the loader is gone
    }
    // A new connect must bring the module back into the loader after the hard reset left it.
    auto again = m.connect();
    EXPECT_EQ(again->chip_name(), "ESP32");
}

// Both lines in one request: going from both asserted to both released and back never
// passes through RTS alone (EN low), which would restart the chip; RTS alone on purpose does.
TEST(VirtualModule, BothLinesChangeWithoutPassingThroughAReset) {
    Module m;
    auto port = serial::create_port();
    port->set_read_timeout(std::chrono::milliseconds(100));
    // The lines are set before open, so the port opens with both of them already asserted.
    port->set_lines(true, true);
    port->open(m.vm.url());
    for (int i = 0; i < 5; ++i) {
        // Each call changes both lines in one request, and there are five round trips in all.
        port->set_lines(false, false);
        port->set_lines(true, true);
    }
    port->set_lines(false, false);
    // 600 ms without any "rst:" line shows that none of the toggles restarted the chip.
    EXPECT_FALSE(has_line(read_console_until(*port, "rst:", std::chrono::milliseconds(600)), "rst:"));
    // RTS alone asserts and is then released, which must produce a power-on reset line.
    port->set_lines(false, true);
    port->set_lines(false, false);
    EXPECT_TRUE(has_line(read_console_until(*port, "rst:", std::chrono::seconds(3)), "rst:0x1 (POWERON_RESET)"));
}

TEST(VirtualModule, ConnectionsOneAfterAnotherEachCloseTheirPort) {
    Module m;
    for (int i = 0; i < 3; ++i) {
        // Each iteration's esp goes out of scope before the next connect. The module serves one
        // client at a time, so a port left open would make the next iteration fail.
        auto esp = m.connect();
        EXPECT_TRUE(esp->port().is_open());
        EXPECT_EQ(esp->chip_name(), "ESP32");
    }
}

TEST(VirtualModule, FailureToConnectNamesPortAndAttempts) {
    Module m;
    // The second field turns off the reset on connect, so the chip keeps running its firmware and
    // never enters the loader.
    SerialBootloader without_reset(m.log, ConnectOptions{115200, false});
    try {
        // With two attempts, the sentence must report 2 rather than the installer's 3.
        without_reset.detect_chip(m.vm.url(), 2);
        FAIL() << "connected to a chip that runs its firmware";
    } catch (const EspError& e) {
        EXPECT_EQ(e.kind(), EspError::Kind::Connect);
        // Without a reset the chip may or may not print in the short window after each attempt.
        EXPECT_NE(e.sentence().find("(попыток: 2)"), std::string::npos) << e.what();
        // The detail must name the port URL and say that SYNC got no reply.
        EXPECT_NE(e.detail().find("порт " + m.vm.url() + ": SYNC без ответа"), std::string::npos) << e.what();
    }
    // The port was closed: the module takes the next client.
    EXPECT_EQ(m.connect()->chip_name(), "ESP32");
}

}  // namespace
}  // namespace lumivane::esp
