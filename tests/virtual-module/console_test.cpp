// The firmware console of the virtual module: what it prints after a restart, derived from
// the image in its flash, and its answer to the recovery command.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <thread>

#include "esp/module_fixture.h"
#include "esp/test_image.h"

namespace lumivane::esp {
namespace {

using namespace testing;
using virtual_module::ConsoleMode;
using virtual_module::Options;

// A flash with a second-stage bootloader marker and an application of the given version.
Bytes flash_with_application(const std::string& version) {
    // 4 MiB of 0xFF, the value of erased flash. Everything outside the marker and the image stays
    // erased.
    Bytes flash(4u << 20, 0xFF);
    flash[0x1000] = 0xE9;
    Bytes app = application_image(version);
    // The application image is copied to offset 0x10000, so it must fit within the 4 MiB after
    // that offset.
    std::copy(app.begin(), app.end(), flash.begin() + 0x10000);
    return flash;
}

// Restarts the module through its ROM connection and returns the console lines seen until
// wanted appears or the time is up.
std::vector<std::string> restart_and_read(Module& m, const std::string& wanted, std::chrono::milliseconds limit) {
    // Input queued before the reset is discarded before hard_reset. Otherwise stale console lines
    // from an earlier start would appear in the result.
    auto esp = m.connect();
    serial::SerialPort& port = esp->port();
    port.discard_input();
    esp->hard_reset();
    return read_console_until(port, wanted, limit);
}

// regex_match needs the whole line to match: one of the five labels, a colon and a space, then an
// alphanumeric value. The lowercase network line does not match.
const std::regex credential("(ID|AP|Network|Web|OTA): ([A-Za-z0-9]+)");

// When a label appears twice, as across two starts, the later value replaces the earlier one.
std::map<std::string, std::string> credentials(const std::vector<std::string>& lines) {
    std::map<std::string, std::string> found;
    std::smatch m;
    for (const auto& l : lines)
        if (std::regex_match(l, m, credential)) found[m[1]] = m[2];
    return found;
}

// Reading stops at the first Web line, by which point exactly ID, AP and Web are expected among
// the five labels.
TEST(Console, HealthyStartPrintsBannerRecoveryNetworkAndCredentials) {
    TemporaryFile file("esp-console");
    file.write(flash_with_application("2.6.3"));
    Options o = module_options();
    o.flash_file = file.path;
    Module m(o);
    auto lines = restart_and_read(m, "Web: ", std::chrono::seconds(5));
    EXPECT_TRUE(has_line(lines, "ESP32 Kestrahelm 2.6.3; reset reason: power-on"));
    EXPECT_TRUE(has_line(lines, "USB/UART recovery command: reset-passwords (physical access required)"));
    EXPECT_TRUE(has_line(lines, "network: Recovery access point enabled"));
    auto found = credentials(lines);
    EXPECT_EQ(found.size(), 3u);
    EXPECT_EQ(found["ID"], "KH123456");
    EXPECT_FALSE(found["AP"].empty());
    EXPECT_FALSE(found["Web"].empty());
}

// Reading stops at the banner, so the test checks the version that was read from the image written
// to flash.
TEST(Console, BannerCarriesTheVersionOfTheImageInFlash) {
    TemporaryFile file("esp-console");
    file.write(flash_with_application("3.0.1"));
    Options o = module_options();
    o.flash_file = file.path;
    Module m(o);
    auto lines = restart_and_read(m, "reset reason:", std::chrono::seconds(5));
    EXPECT_TRUE(has_line(lines, "ESP32 Kestrahelm 3.0.1; reset reason:"));
}

// One console mode, the text that ends reading early, and the checks run on the lines that were
// read.
struct ModeCase {
    const char* name;
    ConsoleMode mode;
    const char* wait_for;
    std::function<void(const std::vector<std::string>&)> check;
};

// Each case builds a fresh Module on the same flash file, so the modes do not affect one another.
TEST(Console, BehaviourOptions) {
    const ModeCase cases[] = {
        {"crash", ConsoleMode::Crash, "Guru Meditation",
         [](const auto& lines) { EXPECT_TRUE(has_line(lines, "panic'ed")); }},
        {"second start", ConsoleMode::SecondStart, "reset reason: software",
         [](const auto& lines) {
             // In second-start mode the banner with version 2.6.3 must appear exactly twice within
             // one read.
             int banners = 0;
             for (const auto& l : lines) banners += l.find("ESP32 Kestrahelm 2.6.3; reset reason:") != std::string::npos;
             EXPECT_EQ(banners, 2);
         }},
        {"other version", ConsoleMode::OtherVersion, "Web: ",
         [](const auto& lines) {
             EXPECT_TRUE(has_line(lines, "ESP32 Kestrahelm "));
             EXPECT_FALSE(has_line(lines, "ESP32 Kestrahelm 2.6.3;"));
         }},
        {"silent", ConsoleMode::Silent, "never printed",
         [](const auto& lines) {
             EXPECT_FALSE(has_line(lines, "Kestrahelm"));
             EXPECT_TRUE(credentials(lines).empty());
         }},
    };
    TemporaryFile file("esp-console");
    file.write(flash_with_application("2.6.3"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Options o = module_options();
        o.flash_file = file.path;
        o.console = c.mode;
        Module m(o);
        c.check(restart_and_read(m, c.wait_for, std::chrono::milliseconds(2500)));
    }
}

// The default module has no flash file, and the test expects the loader to report a header of all
// 0xFF bytes and print no application lines.
TEST(Console, BlankFlashPrintsNoApplicationOutput) {
    Module m;
    auto lines = restart_and_read(m, "invalid header", std::chrono::seconds(3));
    EXPECT_TRUE(has_line(lines, "invalid header: 0xffffffff"));
    EXPECT_FALSE(has_line(lines, "Kestrahelm"));
}

TEST(Console, ResetPasswordsRestartsWithFactoryCredentials) {
    TemporaryFile file("esp-console");
    file.write(flash_with_application("2.6.3"));
    Options o = module_options();
    o.flash_file = file.path;
    Module m(o);
    // The credentials of a normal start are the baseline for the comparisons after the recovery
    // command.
    auto first = credentials(restart_and_read(m, "Web: ", std::chrono::seconds(5)));
    ASSERT_EQ(first.size(), 3u);

    // As the recovery command is sent: a plain port with both lines inactive, so opening
    // it neither resets the chip nor selects its loader.
    auto port = serial::create_port();
    // Both control lines are set inactive before open, so they are already in that state when the
    // port opens.
    port->set_baud_rate(115200);
    port->set_read_timeout(std::chrono::milliseconds(200));
    port->set_dtr(false);
    port->set_rts(false);
    port->open(m.vm.url());
    port->discard_input();
    // The command has a newline on each side, and the flush pushes it out before reading.
    std::string command = "\nreset-passwords\n";
    port->write(Bytes(command.begin(), command.end()));
    port->flush();
    auto lines = read_console_until(*port, "Web: ", std::chrono::seconds(5));
    EXPECT_TRUE(has_line(lines, "ESP32 Kestrahelm 2.6.3; reset reason: software"));
    auto after = credentials(lines);
    // The ID survives the reset, while AP and Web return to fixed factory values.
    EXPECT_EQ(after["ID"], first["ID"]);
    EXPECT_EQ(after["AP"], "qelvo847");
    EXPECT_EQ(after["Web"], "tuvek");
    // This check is needed because, without it, a first start that already had the factory Web
    // value would let the test pass without showing any change.
    EXPECT_NE(first["Web"], "tuvek");
}

}  // namespace
}  // namespace lumivane::esp
