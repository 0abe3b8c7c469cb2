// The virtual module on a pseudo-terminal, reached as a local serial port: the road every
// user's installation takes, through the termios layer. A pseudo-terminal has no modem
// lines, so the module starts with BOOT held and the installer says what to press.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>

#include "base/counts.h"
#include "base/errors.h"
#include "core/install.h"
#include "core/release.h"
#include "esp/connection.h"
#include "esp/esp_error.h"
#include "esp/module_fixture.h"
#include "kitgen/kit_builder.h"
#include "serial/serial_error.h"
#include "serial/serial_port.h"
#include "support/event_log.h"
#include "support/forwarding_port.h"
#include "support/pseudo_random.h"
#include "support/temp_dir.h"
#include "virtual-module/virtual_module.h"

namespace lumivane {
namespace {

using namespace std::chrono_literals;
using esp::testing::CaptureLogger;
using esp::testing::has_line;
namespace vm = virtual_module;

const std::string NO_LINES_DETAIL = "Подробности: линии DTR и RTS: ";

const std::string HOLD_PRESS_RELEASE = "удерживайте кнопку BOOT, кратко нажмите EN (RST), затем отпустите BOOT";

std::string bootloader_advice(const std::string& device) {
    return "message: Автоматический вход в режим прошивки (download) через порт " + device +
           " невозможен: порт не управляет линиями DTR и RTS. Переведите модуль в этот режим вручную: " +
           HOLD_PRESS_RELEASE + ".\n" + NO_LINES_DETAIL;
}
// Shown where the user looks for each attempt's wait, then withdrawn.
std::string bootloader_prompt(int attempt, const std::string& wait) {
    return "prompt: Переведите модуль в режим прошивки вручную: " + HOLD_PRESS_RELEASE + ". Ожидание " + wait +
           ", попытка " + std::to_string(attempt) + " из 3.";
}
const std::string PROMPT_WITHDRAWN = "prompt: ";
const std::string RESTART_PROMPT =
    "Нажмите кнопку EN (RST) на модуле, чтобы запустить записанную прошивку (BOOT не нажимайте).";

// After a write the firmware just written is started; before any, the one the module had.
std::string restart_advice(const std::string& device, bool written) {
    return "Автоматический перезапуск через порт " + device + " невозможен: порт не управляет линиями DTR и RTS. " +
           (written ? "Нажмите кнопку EN (RST) на модуле, чтобы запустить записанную прошивку."
                    : "Нажмите кнопку EN (RST) на модуле, чтобы он вышел из режима прошивки и запустил прошивку из "
                      "своей flash.") +
           "\n" + NO_LINES_DETAIL;
}

// The lines that begin with `start`, in order.
std::vector<std::string> starting(const std::vector<std::string>& lines, const std::string& start) {
    std::vector<std::string> picked;
    for (const auto& l : lines)
        if (l.rfind(start, 0) == 0) picked.push_back(l);
    return picked;
}

std::size_t count_starting(const std::vector<std::string>& lines, const std::string& start) {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; }));
}

Bytes random_bytes(std::size_t size) { return testing::pseudo_random_bytes(size); }

// A local port whose host stops for a while before a chosen write, as a busy computer does.
class PausingPort final : public testing::ForwardingPort {
public:
    using ForwardingPort::ForwardingPort;
    // The write that comes `writes` writes from now waits `pause` first.
    void pause_before(int writes, std::chrono::milliseconds pause) {
        countdown_ = writes;
        pause_ = pause;
    }

    void write(std::span<const std::uint8_t> bytes) override {
        if (countdown_ > 0 && --countdown_ == 0) std::this_thread::sleep_for(pause_);
        ForwardingPort::write(bytes);
    }

private:
    int countdown_ = 0;
    std::chrono::milliseconds pause_{0};
};

TEST(PtyModule, ClientConnectsStartsTheStubAt921600WritesVerifiesAndReadsBack) {
    vm::VirtualModule module({.pty = true});
    const std::string device = module.url();
    ASSERT_EQ(device.rfind("/dev/", 0), 0u) << device;
    auto log = std::make_shared<CaptureLogger>();
    esp::SerialBootloader bootloader(log);
    auto rom = bootloader.detect_chip(device, 3);
    EXPECT_EQ(rom->chip_name(), "ESP32");
    // The port cannot reset the chip: one line says what to do by hand, the same is asked
    // where the user looks while the attempt waits and withdrawn once the chip answered, and
    // the chip, whose BOOT is held, answers at the first attempt.
    const auto lines = log->lines();
    EXPECT_EQ(count_starting(lines, bootloader_advice(device)), 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(count_starting(lines, "message: Попытка "), 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(starting(lines, "prompt: "),
              (std::vector<std::string>{bootloader_prompt(1, "5 с"), PROMPT_WITHDRAWN}));
    const auto withdrawn = std::find(lines.begin(), lines.end(), PROMPT_WITHDRAWN);
    ASSERT_NE(withdrawn, lines.end());
    EXPECT_EQ(std::find(lines.begin(), withdrawn, "message: Подключено: ESP32"), withdrawn)
        << "the instruction stayed after the chip had answered: " << ::testing::PrintToString(lines);

    auto stub = rom->run_stub();
    stub->attach_flash();
    stub->change_baud(921600);
    EXPECT_EQ(stub->port().baud_rate(), 921600u);
    const Bytes data = random_bytes(384 * 1024);
    const esp::FlashImage images[] = {{0x10000, data}};
    stub->write_images(images, {});
    stub->verify_images(images, {});
    EXPECT_EQ(stub->read_flash(0x10000, static_cast<std::uint32_t>(data.size())), data);
    stub.reset();
    rom.reset();
    module.stop();
    const auto& flash = module.chip().flash().bytes();
    EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + 0x10000));
}

TEST(PtyModule, FinalResetAsksTheUserToPressEnAndTheFirmwareStartsWhenTheyDo) {
    vm::VirtualModule module({.pty = true, .press_en_after = 300ms});
    auto log = std::make_shared<CaptureLogger>();
    esp::SerialBootloader bootloader(log);
    auto rom = bootloader.detect_chip(module.url(), 3);
    auto stub = rom->run_stub();
    stub->hard_reset();  // refused by the port: no failure, a line for the user
    const auto lines = log->lines();
    // Nothing was written: the line speaks of the module's own firmware, and nothing waits
    // for the press, so nothing is asked where the user looks.
    EXPECT_TRUE(has_line(lines, "message: " + restart_advice(module.url(), false))) << ::testing::PrintToString(lines);
    EXPECT_FALSE(has_line(lines, "записанную")) << ::testing::PrintToString(lines);
    EXPECT_EQ(starting(lines, "prompt: " + RESTART_PROMPT).size(), 0u) << ::testing::PrintToString(lines);
    // Nothing claims a reset through RTS that the port cannot make.
    EXPECT_EQ(count_starting(lines, "message: Перезапуск модуля: сброс через линию RTS"), 0u)
        << ::testing::PrintToString(lines);
    serial::SerialPort& console = stub->port();
    console.set_baud_rate(115200);
    const auto shown = esp::testing::read_console_until(console, "rst:0x1 (POWERON_RESET)", 5s);
    EXPECT_TRUE(has_line(shown, "boot:0x13 (SPI_FAST_FLASH_BOOT)")) << ::testing::PrintToString(shown);
}

// The user at the board presses EN where the program asks for it, never because the program
// stops for a while in the middle of a transfer (a busy computer, a backup being saved): a
// pause in a read, one between the read and the write and one in the write each outlast the
// user's reaction four times over, and all goes through; EN comes after the last check.
TEST(PtyModule, UserPressesEnOnlyWhenTheProgramIsDoneWithTheLoader) {
    constexpr auto REACTION = 150ms, PAUSE = 600ms;
    vm::VirtualModule module({.pty = true, .press_en_after = REACTION});
    auto pausing = std::make_unique<PausingPort>(serial::create_port());
    PausingPort& host = *pausing;
    esp::SerialBootloader bootloader(std::make_shared<CaptureLogger>());
    auto rom = bootloader.detect_chip(std::move(pausing), module.url(), 3);
    auto stub = rom->run_stub();
    stub->attach_flash();
    // The read's command, its first acknowledgement, then the pause.
    host.pause_before(3, PAUSE);
    EXPECT_EQ(stub->read_flash(0, 256 * 1024), Bytes(256 * 1024, 0xFF));
    std::this_thread::sleep_for(PAUSE);
    const Bytes data = random_bytes(96 * 1024);
    const esp::FlashImage images[] = {{0x10000, data}};
    // The write's first command, its first block, then the pause.
    host.pause_before(3, PAUSE);
    stub->write_images(images, {});
    stub->verify_images(images, {});
    stub->hard_reset();
    const auto shown = esp::testing::read_console_until(stub->port(), "rst:0x1 (POWERON_RESET)", 5s);
    EXPECT_TRUE(has_line(shown, "boot:0x13 (SPI_FAST_FLASH_BOOT)")) << ::testing::PrintToString(shown);
    stub.reset();
    rom.reset();
    module.stop();
    const auto& flash = module.chip().flash().bytes();
    EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + 0x10000));
}

// The user follows the advice again when the next connection finds the firmware running.
TEST(PtyModule, NextConnectionToTheRunningFirmwareWaitsForTheUsersButtons) {
    vm::VirtualModule module({.pty = true, .press_en_after = 300ms});
    {
        esp::SerialBootloader bootloader(std::make_shared<CaptureLogger>());
        auto rom = bootloader.detect_chip(module.url(), 3);
        rom->hard_reset();
        serial::SerialPort& console = rom->port();
        const auto shown = esp::testing::read_console_until(console, "SPI_FAST_FLASH_BOOT", 5s);
        ASSERT_TRUE(has_line(shown, "boot:0x13 (SPI_FAST_FLASH_BOOT)")) << ::testing::PrintToString(shown);
    }
    auto log = std::make_shared<CaptureLogger>();
    esp::SerialBootloader bootloader(log);
    const auto started = std::chrono::steady_clock::now();
    auto again = bootloader.detect_chip(module.url(), 3);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    EXPECT_EQ(again->chip_name(), "ESP32");
    const auto lines = log->lines();
    EXPECT_EQ(count_starting(lines, bootloader_advice(module.url())), 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(count_starting(lines, "message: Попытка "), 1u) << ::testing::PrintToString(lines);
}

// The verbose log counts the requests that went unanswered while the user was to press the
// buttons, in words that agree with the number.
TEST(PtyModule, UnansweredRequestsWithoutAResetAreCountedInTheVerboseLog) {
    vm::VirtualModule module({.pty = true, .unpowered = true});
    auto log = std::make_shared<CaptureLogger>();
    log->set_verbosity(esp::Verbosity::Verbose);
    esp::SerialBootloader bootloader(log, {.manual_reset_wait = 300ms});
    EXPECT_THROW(bootloader.detect_chip(module.url(), 1), esp::EspError);
    const std::regex counted(R"(message: SYNC без ответа: (\d+) (запрос|запроса|запросов) без сброса)");
    std::vector<std::string> found;
    for (const std::string& line : log->lines()) {
        std::smatch match;
        if (!std::regex_match(line, match, counted)) continue;
        found.push_back(line);
        const std::uint64_t requests = std::stoull(match[1].str());
        EXPECT_GE(requests, 1u);
        EXPECT_EQ(line, "message: SYNC без ответа: " + text::count(requests, text::nouns::REQUEST) + " без сброса");
    }
    EXPECT_EQ(found.size(), 1u) << ::testing::PrintToString(log->lines());
}

// Nothing in download mode on a port that cannot reset: each attempt waits for the user,
// the advice comes once, and the connection fails in words instead of hanging.
TEST(PtyModule, ChipThatNeverEntersDownloadModeFailsAfterTheAttemptsWithOneAdvice) {
    vm::VirtualModule module({.pty = true, .unpowered = true});
    auto log = std::make_shared<CaptureLogger>();
    esp::SerialBootloader bootloader(log, {.manual_reset_wait = 400ms});
    const auto started = std::chrono::steady_clock::now();
    try {
        bootloader.detect_chip(module.url(), 3);
        FAIL() << "connected to an unpowered chip";
    } catch (const esp::EspError& e) {
        EXPECT_EQ(e.kind(), esp::EspError::Kind::Connect) << e.what();
        EXPECT_EQ(e.sentence().rfind("Модуль не ответил (попыток: 3). Проверьте, что выбран порт этого модуля", 0), 0u)
            << e.what();
        // No reset went out on this port, so the detail must not claim one.
        EXPECT_EQ(e.detail(), "порт " + module.url() + ": SYNC без ответа; пока ожидался сброс кнопками, модуль "
                              "ничего не прислал");
    }
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 3 * 400ms);
    EXPECT_LT(took, 10s);
    const auto lines = log->lines();
    EXPECT_EQ(count_starting(lines, bootloader_advice(module.url())), 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(count_starting(lines, "message: Попытка "), 3u);
    // Each attempt says how long it waits; the instruction goes when the connection gives up.
    EXPECT_EQ(starting(lines, "prompt: "),
              (std::vector<std::string>{bootloader_prompt(1, "0,4 с"), bootloader_prompt(2, "0,4 с"),
                                        bootloader_prompt(3, "0,4 с"), PROMPT_WITHDRAWN}));
    EXPECT_EQ(lines.back(), PROMPT_WITHDRAWN) << ::testing::PrintToString(lines);
    // The connection closed the device on its way out.
    auto port = serial::create_port();
    port->open(module.url());
    EXPECT_TRUE(port->is_open());
}

// The line cut in the middle of a flash read: the read fails, the port is closed and the
// device can be opened again.
TEST(PtyModule, LineCutDuringAFlashReadLeavesTheDeviceFreeToOpen) {
    if (geteuid() != 0) GTEST_SKIP() << "hanging up a terminal needs the superuser (CI runs as root)";
    vm::Options options{.pty = true};
    options.fault = vm::parse_fault("disconnect-after=20000");
    vm::VirtualModule module(options);
    esp::SerialBootloader bootloader(std::make_shared<CaptureLogger>());
    auto rom = bootloader.detect_chip(module.url(), 3);
    auto stub = rom->run_stub();
    stub->attach_flash();
    try {
        stub->read_flash(0, 256 * 1024);
        FAIL() << "the read went through a cut line";
    } catch (const esp::EspError& e) {
        EXPECT_EQ(e.kind(), esp::EspError::Kind::Port) << e.what();
    }
    EXPECT_FALSE(stub->port().is_open());
    stub.reset();
    rom.reset();
    auto port = serial::create_port();
    port->open(module.url());
    EXPECT_TRUE(port->is_open());
}

struct PtyInstall : ::testing::Test {
    testing::TempDir temp;
    testing::EventLog events;
    Release release = [this] {
        kitgen::write_kit(kitgen::make_kit({.version = "2.6.3", .app_size = 0x8000}), temp / "kit");
        return load_release(temp / "kit");
    }();
};

TEST_F(PtyInstall, WholeInstallationThroughTheLocalPortConfirmsTheBoot) {
    vm::VirtualModule module({.pty = true, .press_en_after = 500ms});
    const InstallResult result = install(release, module.url(), 921600, false, temp / "backups", events.emitter());
    EXPECT_TRUE(result.boot.boot_ok) << result.boot.detail << "\n" << events.joined_logs();
    EXPECT_EQ(result.boot.detail, BOOT_HEALTHY);
    EXPECT_EQ(result.device.flash_bytes, 4u << 20);
    ASSERT_FALSE(result.boot.credentials.empty());
    EXPECT_EQ(result.boot.credentials.front().first, "ID");
    const std::string logs = events.joined_logs();
    EXPECT_NE(logs.find(bootloader_advice(module.url()).substr(std::string("message: ").size())), std::string::npos) << logs;
    EXPECT_NE(logs.find(restart_advice(module.url(), true)), std::string::npos) << logs;
    // The window shows the buttons while connecting waits for them and EN while the start is
    // awaited; the verdict replaces the latter.
    EXPECT_EQ(events.only({"prompt"}),
              (std::vector<std::string>{bootloader_prompt(1, "5 с").replace(0, 8, "prompt:"), "prompt:",
                                        "prompt:" + RESTART_PROMPT}));
    EXPECT_NE(logs.find("ESP32 Kestrahelm 2.6.3; reset reason:"), std::string::npos) << logs;
    module.stop();
    for (const auto& [offset, bytes] : release.images) {
        const auto& flash = module.chip().flash().bytes();
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), flash.begin() + offset)) << "image at " << offset;
    }
}

// What scripts/demo --local --used shows: a used module is refused without the permission
// (the full read stays whole, however long the program keeps it before refusing), and the
// next installation, with the permission, backs it up and installs: the user pressed EN once
// the refused installation closed the port, so the next one finds a chip that hears it.
TEST_F(PtyInstall, UsedModuleRefusedThenInstalledWithThePermission) {
    kitgen::write_flash_image(kitgen::make_kit({.version = "2.6.2", .app_size = 0x8000}), temp / "used.bin");
    vm::VirtualModule module({.pty = true, .press_en_after = 300ms, .flash_file = temp / "used.bin"});
    try {
        install(release, module.url(), 921600, false, temp / "backups", events.emitter());
        FAIL() << "a used flash was overwritten without the permission";
    } catch (const InstallError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Flash уже содержит данные.", 0), 0u) << e.what();
    }
    const InstallResult result = install(release, module.url(), 921600, true, temp / "backups", events.emitter());
    EXPECT_TRUE(result.boot.boot_ok) << result.boot.detail << "\n" << events.joined_logs();
    EXPECT_FALSE(std::filesystem::is_empty(temp / "backups"));
}

}  // namespace
}  // namespace lumivane
