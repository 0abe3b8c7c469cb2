/*
 * Builds the timed console text that a restart prints. It starts with the ROM banner and then
 * takes one of three paths: the ROM's repeating invalid-header line, the bootloader's
 * no-bootable-app errors, or the application's start lines. The path depends on what the flash
 * holds at 0x1000 and at APP_OFFSET, and on the console mode in the options. application_version
 * checks the image at APP_OFFSET and returns its descriptor version; boot uses that version both
 * to decide whether the application starts and as the text it prints. boot sets the running flag
 * that command checks, so command answers only after a boot that reached the application.
 */
#include "virtual-module/firmware_console.h"

#include <algorithm>
#include <cstdio>

#include "esp/image_format.h"
#include "esp/protocol.h"

namespace lumivane::virtual_module {
namespace {

using std::chrono::milliseconds;

// application_version rejects an image whose word at APP_DESC_OFFSET is not this value.
constexpr std::uint32_t APP_DESC_MAGIC = 0xABCD5432;
// Limits how much of the flash after APP_OFFSET is handed to the image parser.
constexpr std::uint32_t APP_PARTITION_SIZE = 0x1D0000;  // app0 of the installed partition table
constexpr std::uint32_t APP_DESC_OFFSET = 0x20;  // after the 24-byte header and one segment header
// The version string starts 16 bytes into the descriptor, at image offset 0x30, and at most 32
// bytes of it are read.
constexpr std::uint32_t VERSION_OFFSET = APP_DESC_OFFSET + 16;

// Used only when the reason is exactly "power-on"; any other reason gets ROM_SOFTWARE_BOOT, which
// has no pin or mode lines.
const char* ROM_FLASH_BOOT =
    "ets Jul 29 2019 12:21:46\r\n\r\n"
    "rst:0x1 (POWERON_RESET),boot:0x13 (SPI_FAST_FLASH_BOOT)\r\n"
    "configsip: 0, SPIWP:0xee\r\n"
    "clk_drv:0x00,q_drv:0x00,d_drv:0x00,cs0_drv:0x00,hd_drv:0x00,wp_drv:0x00\r\n"
    "mode:DIO, clock div:2\r\n";
const char* ROM_SOFTWARE_BOOT =
    "ets Jul 29 2019 12:21:46\r\n\r\n"
    "rst:0xc (SW_CPU_RESET),boot:0x13 (SPI_FAST_FLASH_BOOT)\r\n";

}  // namespace

// Any failed check returns nothing, so a corrupt image, an image for another chip and an image
// without a descriptor all look the same to callers.
std::optional<std::string> application_version(const FlashMemory& flash) {
    // The second-stage bootloader starts an image only if it parses, its checksum (and
    // digest, when appended) match and it is built for this chip.
    std::uint32_t available = std::min(APP_PARTITION_SIZE, flash.size() - std::min(flash.size(), APP_OFFSET));
    // available is the flash after APP_OFFSET, capped at the partition size, and 0 when the flash
    // ends before APP_OFFSET; a 4 MiB flash gives min(0x1D0000, 0x3F0000) = 0x1D0000. Requiring
    // 0x100 bytes keeps every index read below (at most VERSION_OFFSET + 32 = 0x50) inside the
    // image.
    if (available < 0x100) return std::nullopt;
    auto image = flash.read(APP_OFFSET, available);
    try {
        esp::ParsedImage parsed = esp::parse_image(image);
        // Only chip_id 0 is accepted.
        if (parsed.chip_id != 0 || parsed.stored_checksum != parsed.computed_checksum) return std::nullopt;
        // The appended digest is compared only when hash_appended is exactly 1.
        if (parsed.hash_appended == 1 && parsed.stored_digest != parsed.computed_digest) return std::nullopt;
        // The descriptor is read at a fixed offset, so the first segment's data must start exactly
        // there.
        if (parsed.segments.empty() || parsed.segments[0].data_offset != APP_DESC_OFFSET) return std::nullopt;
    } catch (const esp::ImageFormatError&) {
        return std::nullopt;
    }
    if (esp::get_u32(image, APP_DESC_OFFSET) != APP_DESC_MAGIC) return std::nullopt;
    std::string version;
    // Copies up to 32 bytes and stops at the first NUL. A byte outside printable ASCII rejects the
    // whole version rather than cutting it short.
    for (std::uint32_t i = VERSION_OFFSET; i < VERSION_OFFSET + 32 && image[i] != 0; ++i) {
        if (image[i] < 0x20 || image[i] > 0x7E) return std::nullopt;
        version.push_back(static_cast<char>(image[i]));
    }
    // A NUL right at VERSION_OFFSET counts as no application.
    if (version.empty()) return std::nullopt;
    return version;
}

FirmwareConsole::FirmwareConsole(const Options& options) : options_(options) {
    random_state_ = 0x9E3779B97F4A7C15ull;
    // Folds each MAC byte into the state by xor and multiply, so the same MAC gives the same
    // password sequence on every run.
    for (auto b : options.mac) random_state_ = (random_state_ ^ b) * 0x100000001B3ull;
}

std::string FirmwareConsole::identity() const {
    char text[32];
    // The last three MAC bytes in uppercase hex: a MAC ending 0A:1B:2C gives "KH0A1B2C".
    std::snprintf(text, sizeof text, "KH%02X%02X%02X", options_.mac[3], options_.mac[4], options_.mac[5]);
    return text;
}

std::string FirmwareConsole::random_password() {
    // The alphabet has 57 characters and leaves out l, I, O, 0 and 1.
    static const char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string out;
    // Each character advances the xorshift state by one 13/7/17 step and takes alphabet[state %
    // 57]. Subtracting one from sizeof keeps the terminating NUL out of the choice.
    for (int i = 0; i < 10; ++i) {
        random_state_ ^= random_state_ << 13;
        random_state_ ^= random_state_ >> 7;
        random_state_ ^= random_state_ << 17;
        out.push_back(alphabet[random_state_ % (sizeof alphabet - 1)]);
    }
    return out;
}

std::vector<TimedText> FirmwareConsole::boot(const FlashMemory& flash, const std::string& reason) {
    // Cleared first, so command ignores input unless this boot gets as far as the recovery-command
    // line.
    application_running_ = false;
    std::vector<TimedText> out;
    out.push_back({milliseconds(0), reason == "power-on" ? ROM_FLASH_BOOT : ROM_SOFTWARE_BOOT});
    // Only this first byte is checked; the rest of the bootloader is never parsed.
    if (flash.read(0x1000, 1)[0] != 0xE9) {
        // No second-stage bootloader: the ROM complains and the chip resets, over and over.
        std::uint32_t word = esp::get_u32(flash.read(0x1000, 4), 0);
        char text[64];
        std::snprintf(text, sizeof text, "invalid header: 0x%08x\r\n", word);
        // The same line repeats once a second, from 1000 ms to 50000 ms, with no new banner
        // between repeats.
        for (int i = 1; i <= 50; ++i) out.push_back({milliseconds(i * 1000), text});
        return out;
    }
    out.push_back({milliseconds(30), "I (29) boot: ESP-IDF 2nd stage bootloader\r\nI (35) boot: SPI Speed      : 40MHz\r\n"
                                     "I (40) boot: SPI Mode       : DIO\r\n"});
    std::optional<std::string> version = application_version(flash);
    if (!version) {
        out.push_back({milliseconds(80), "E (85) esp_image: image at 0x10000 has invalid magic byte (nothing flashed here?)\r\n"
                                         "E (92) boot: Factory app partition is not bootable\r\n"
                                         "E (98) boot: No bootable app partitions in the partition table\r\n"});
        return out;
    }
    // The first 4 KiB of the image act as its key. New passwords are drawn only when these bytes
    // differ from those of the last image booted, so rebooting the same image shows the same
    // passwords and flashing another image draws fresh ones.
    auto key = flash.read(APP_OFFSET, 0x1000);
    if (image_key_.size() != key.size() || !std::equal(key.begin(), key.end(), image_key_.begin())) {
        image_key_.assign(key.begin(), key.end());
        ap_password_ = random_password();
        web_password_ = random_password();
    }
    out.push_back({milliseconds(250), "I (251) cpu_start: Pro cpu start user code\r\nI (280) app_start: Starting scheduler on PRO CPU.\r\n"});
    // Silent mode stops after the bootloader lines and leaves application_running_ false, so
    // command answers nothing.
    if (options_.console == ConsoleMode::Silent) return out;
    std::string shown = *version;
    // Prints a version that differs from the one flashed: 0.0.1 when the image says 0.0.0,
    // otherwise 0.0.0.
    if (options_.console == ConsoleMode::OtherVersion) shown = shown == "0.0.0" ? "0.0.1" : "0.0.0";
    auto start = [&](milliseconds at, const std::string& why) {
        out.push_back({at, "I (" + std::to_string(at.count()) + ") main: ESP32 Kestrahelm " + shown + "; reset reason: " + why + "\n"});
    };
    start(milliseconds(300), reason);
    // Crash mode panics after the start line and also leaves application_running_ false.
    if (options_.console == ConsoleMode::Crash) {
        out.push_back({milliseconds(450), "Guru Meditation Error: Core  1 panic'ed (LoadProhibited). Exception was unhandled.\n"
                                          "Core  1 register dump:\nPC      : 0x400d1234  PS      : 0x00060330\n"});
        return out;
    }
    application_running_ = true;
    out.push_back({milliseconds(320), "USB/UART recovery command: reset-passwords (physical access required)\n"});
    out.push_back({milliseconds(900), "I (900) wifi: no network configured\nnetwork: Recovery access point enabled\n"});
    out.push_back({milliseconds(950), "ID: " + identity() + "\nAP: " + ap_password_ + "\nWeb: " + web_password_ + "\n"});
    if (options_.console == ConsoleMode::SecondStart) {
        out.push_back({milliseconds(1500), "I (1500) main: watchdog triggered, restarting\n"});
        // The restart entry's text is the reason for the following boot.
        out.push_back({milliseconds(1510), "software", true});
    }
    return out;
}

// Empty lines get no answer; any other line except the recovery command gets an unknown-command
// reply. Both apply only while the application runs.
std::vector<TimedText> FirmwareConsole::command(const FlashMemory&, const std::string& line) {
    if (!application_running_) return {};
    if (line != "reset-passwords") {
        if (line.empty()) return {};
        return {{milliseconds(5), "unknown command: " + line + "\n"}};
    }
    // image_key_ is kept, so the next boot of the same image prints these factory values instead
    // of drawing new ones.
    ap_password_ = FACTORY_AP_PASSWORD;
    web_password_ = FACTORY_WEB_PASSWORD;
    // The restart comes 200 ms after the command, with "software" as the reason.
    return {{milliseconds(10), "Recovery: web and Wi-Fi passwords set to factory values; restarting\n"},
            {milliseconds(200), "software", true}};
}

}  // namespace lumivane::virtual_module
