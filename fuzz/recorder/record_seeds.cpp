// lumivane-fuzz-seeds OUT: records the fuzz targets' seed inputs from real sessions with the
// virtual module and the local release site, one folder per target under OUT.
#include <algorithm>
#include <chrono>
#include <deque>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>

#include "common/option_reader.h"
#include "base/path_text.h"
#include "esp/connection.h"
#include "esp/slip.h"
#include "serial/rfc2217_port.h"
#include "http_capture.h"
#include "kitgen/kit_builder.h"
#include "recording_port.h"
#include "recording_proxy.h"
#include "release-site/site_server.h"
#include "release-site/site_tree.h"
#include "support/temp_dir.h"
#include "virtual-module/virtual_module.h"

namespace {

using namespace lumivane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace vm = virtual_module;
using Clock = std::chrono::steady_clock;

// The kit version written to the site and the installed image; record_http builds its release
// paths from it.
const std::string VERSION = "2.6.3";

// Creates the folder as needed, replaces any file of the same name, and prints the seed's path and
// size.
void save(const fs::path& folder, const std::string& name, const std::string& bytes) {
    fs::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::cout << (folder / name).string() << " " << bytes.size() << " bytes\n";
}

// Writes the lowest `bytes` bytes of value, least significant first: little_endian(9000, 2) gives
// 0x28 then 0x23.
std::string little_endian(std::uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
    return out;
}

// The defaults are what record_slip uses; the other recordings pass the installed image and, for
// the consoles, each mode.
vm::Options module_options(const fs::path& flash_file = {}, vm::ConsoleMode console = vm::ConsoleMode::Healthy) {
    vm::Options options;
    options.flash_file = flash_file.string();
    options.console = console;
    return options;
}

// Restarts the module into its firmware, as the installer's hard reset does.
void restart(serial::SerialPort& port) {
    port.set_rts(true);
    std::this_thread::sleep_for(100ms);
    port.set_rts(false);
}

// Bootloader sessions on a blank module: for each operation, the bytes the device sent,
// behind the header of fuzz-slip (operation, loader, read size, length).
void record_slip(const fs::path& out) {
    vm::VirtualModule module(module_options());
    auto recording = std::make_unique<seeds::RecordingPort>(serial::create_port());
    // The recording port is moved into the bootloader, so this reference is kept to take its
    // recorded bytes after each step.
    seeds::RecordingPort& port = *recording;
    esp::SerialBootloader bootloader(std::make_shared<esp::NullLogger>());
    const auto rom = bootloader.detect_chip(std::move(recording), module.url(), 3);
    const auto seed = [&](const std::string& name, int operation, bool stub, std::uint32_t length) {
        // Each take_bytes returns what arrived since the previous take, so each seed holds only
        // the answers to the steps since the last seed; the third header byte 0 means no read-size
        // limit.
        save(out, name, std::string{char(operation), char(stub ? 1 : 0), 0} + little_endian(length, 2) + port.take_bytes());
    };
    // Operation 8 is Synchronise: the bytes so far are those of detect_chip's connection.
    seed("rom-connect", 8, false, 0);
    rom->chip_description();
    rom->secure_boot_enabled();
    rom->flash_encryption_enabled();
    rom->mac();
    // Operation numbers follow fuzz-slip's Operation order: 2 ChipQueries, 3 FlashId, 0 ReadFlash,
    // 5 RunStub, 4 AttachFlash, 1 VerifyImage, 6 WriteImage.
    seed("rom-chip-queries", 2, false, 0);
    rom->flash_id();
    seed("rom-flash-id", 3, false, 0);
    rom->read_flash(0, 256);
    seed("rom-read-flash", 0, false, 256);
    const auto stub = rom->run_stub();
    seed("rom-run-stub", 5, false, 0);
    stub->attach_flash();
    seed("stub-attach-flash", 4, true, 0);
    stub->read_flash(0, 9000);
    // Saved by hand instead of through seed because the same stream is also the source of the
    // codec seed below.
    const std::string read_stream = port.take_bytes();
    save(out, "stub-read-flash", std::string{0, 1, 0} + little_endian(9000, 2) + read_stream);
    // The same 4096 erased bytes at 0x10000 that fuzz-slip's image_of and IMAGE_OFFSET rebuild for
    // length 4096.
    const Bytes erased(4096, 0xFF);
    const esp::FlashImage images[] = {{0x10000, erased}};
    stub->verify_images(images, {});
    seed("stub-verify", 1, true, 4096);
    stub->write_images(images, {});
    seed("stub-write", 6, true, 4096);

    // The codec operation: the frames of the read stream as length-prefixed payloads.
    esp::SlipDecoder decoder(0x10000);
    std::deque<Bytes> frames;
    // The whole read stream is fed in one piece, and each complete frame becomes a 2-byte length
    // and its payload, the layout that check_codec parses.
    decoder.feed(std::span(reinterpret_cast<const std::uint8_t*>(read_stream.data()), read_stream.size()), frames);
    std::string payloads;
    for (const auto& frame : frames)
        payloads += little_endian(static_cast<std::uint32_t>(frame.size()), 2) + std::string(frame.begin(), frame.end());
    // Operation 7 selects Codec; piece 0 makes check_codec feed the rebuilt wire in one step, and
    // the length bytes go unused by that operation.
    save(out, "codec-read-frames", std::string{7, 0, 0, 0, 0} + payloads);
}

// Raw streams of the RFC 2217 server, behind fuzz-rfc2217's byte of client actions.
void record_rfc2217(const fs::path& out, const fs::path& installed) {
    vm::VirtualModule module(module_options(installed));
    const auto upstream = serial::parse_network_port_name(module.url());
    // Each session gets its own RecordingProxy between the client and the module's server; finish
    // gives the server's bytes, which follow the actions byte in the seed.
    const auto through_proxy = [&](const std::string& name, char actions, const auto& session) {
        seeds::RecordingProxy proxy(upstream.host, upstream.port);
        session("rfc2217://127.0.0.1:" + std::to_string(proxy.port()));
        save(out, name, std::string(1, actions) + proxy.finish());
    };
    // Actions 0: the fuzz client only opens the port and reads.
    through_proxy("console-after-restart", 0, [](const std::string& url) {
        auto port = serial::create_port();
        port->set_read_timeout(200ms);
        port->open(url);
        restart(*port);
        // Keeps reading for 1.5 s so that the output after the restart passes through the proxy.
        for (const auto until = Clock::now() + 1500ms; Clock::now() < until;) port->read(1024);
    });
    through_proxy("bootloader-session", 0, [](const std::string& url) {
        esp::SerialBootloader bootloader(std::make_shared<esp::NullLogger>());
        const auto rom = bootloader.detect_chip(url, 3);
        rom->chip_description();
        rom->run_stub()->read_flash(0, 4096);
    });
    // Actions 3 set bits 0 and 1, so the fuzz client also changes the baud rate and discards
    // input, as this session does.
    through_proxy("baud-change-and-discard", 3, [](const std::string& url) {
        auto port = serial::create_port();
        port->open(url);
        port->set_baud_rate(921600);
        port->discard_input();
    });
}

// What the firmware prints after a restart, in each console mode: as fuzz-boot's records
// (read time in 50 ms steps, length, bytes), and the healthy and crashing consoles line by
// line for fuzz-console.
void record_consoles(const fs::path& boot_out, const fs::path& console_out, const fs::path& installed) {
    // The map runs the modes in name order.
    const std::map<std::string, vm::ConsoleMode> modes{{"healthy", vm::ConsoleMode::Healthy},
                                                       {"crash", vm::ConsoleMode::Crash},
                                                       {"second-start", vm::ConsoleMode::SecondStart},
                                                       {"other-version", vm::ConsoleMode::OtherVersion}};
    std::vector<std::string> lines;
    for (const auto& [name, mode] : modes) {
        vm::VirtualModule module(module_options(installed, mode));
        seeds::RecordingPort port(serial::create_port());
        port.set_read_timeout(200ms);
        port.open(module.url());
        restart(port);
        // Drops the reads recorded during open and restart, so the records start with the first
        // read after the restart.
        port.take();
        std::uint8_t buffer[1024];
        // Reads for 2.5 s; the port records each read with its bytes and how long it took.
        for (const auto until = Clock::now() + 2500ms; Clock::now() < until;) port.read(buffer, sizeof buffer);
        std::string records, text;
        for (const auto& read : port.take()) {
            // A read that took 180 ms gives 3 steps; anything of 12.75 s or more is held at 255 so
            // that it fits one byte.
            const auto steps = std::chrono::duration_cast<std::chrono::milliseconds>(read.took).count() / 50;
            records += std::string(1, static_cast<char>(std::min<long>(steps, 255))) +
                       little_endian(static_cast<std::uint32_t>(read.bytes.size()), 2) + read.bytes;
            text += read.bytes;
        }
        save(boot_out, name, records);
        if (mode != vm::ConsoleMode::Healthy && mode != vm::ConsoleMode::Crash) continue;
        // Splits at each newline and skips empty lines; any text after the last newline is left
        // out.
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            if (end > start) lines.push_back(text.substr(start, end - start));
    }
    // Sorting and removing duplicates gives one seed per distinct line across both modes, named
    // line-00, line-01 and so on in sorted order.
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "line-%02zu", i);
        save(console_out, name, lines[i]);
    }
}

// Answers of the local release site, plain and with its faults, behind fuzz-http's header
// (flags, deadline, limit, expected size, piece size).
void record_http(const fs::path& out, const fs::path& site) {
    const std::string pointer = "/software/esp32-lumivane/version.json";
    const std::string record = "/software/esp32-lumivane/releases/" + VERSION + "/release.json";
    const std::string file = "/api/esp32-installer/v1/files/esp32-lumivane/" + VERSION + "/flash_args.json";
    // The header of a document seed: flags 0 (no expected size, no deadline, no broken transfer),
    // deadline byte 0, a 256 KiB limit, expected size 0, and piece size 0 so that the body arrives
    // at once.
    const auto document = std::string{0, 0} + little_endian(256 * 1024, 3) + little_endian(0, 3) + std::string(1, 0);
    // substr(1) drops the leading slash so that the path joins under the site folder.
    const auto file_size = static_cast<std::uint32_t>(fs::file_size(site / file.substr(1)));
    // Flags 1 make the fuzz target expect exactly the limit, here the file's size on disk, so that
    // progress is reported for the listed file.
    const auto listed = std::string{1, 0} + little_endian(file_size, 3) + little_endian(0, 3) + std::string(1, 0);
    struct Capture {
        const char* name;
        const char* fault;  // "" for none
        const std::string& path;
        const std::string& header;
    };
    const Capture captures[] = {
        {"version-pointer", "", pointer, document},
        {"site-record", "", record, document},
        {"listed-file", "", file, listed},
        {"not-found", "status:404:not_found", file, listed},
        {"rate-limited", "status:429:rate_limited", pointer, document},
        {"redirect", "redirect", pointer, document},
        {"gzip", "gzip", file, listed},
        {"wrong-length", "wrong-length@flash_args.json", file, listed},
        {"long-body", "long-body@flash_args.json", file, listed},
        {"short-body", "short-body@flash_args.json", file, listed},
    };
    for (const Capture& capture : captures) {
        std::vector<release_site::SiteFault> faults;
        // An empty fault string leaves the tree without faults.
        if (*capture.fault) faults.push_back(release_site::parse_fault(capture.fault));
        // A new tree and server for each capture keep each fault to its own answer.
        release_site::SiteTree tree(site, faults);
        release_site::SiteServer server(LUMIVANE_DEV_SERVER_CERT, LUMIVANE_DEV_SERVER_KEY,
                                        [&](const release_site::RequestSeen& request) { return tree.answer(request); });
        // Port 0 lets the server pick a free port; start returns it and capture_answer connects
        // there.
        const auto port = server.start("127.0.0.1", 0);
        // Each seed is the fuzz header followed by the raw header lines and body.
        save(out, capture.name, capture.header + seeds::capture_answer(capture.path, port));
        server.stop();
    }
}

const char* const USAGE =
    "usage: lumivane-fuzz-seeds OUT\n"
    "\n"
    "Records the seed inputs of the fuzz targets that read what modules, network serial servers\n"
    "and the release site send, from real sessions with a virtual module and a local release\n"
    "site on loopback (no serial port, no network beyond loopback; about 20 seconds). Writes one\n"
    "folder per target under OUT: slip, rfc2217, boot, console and http, each file a seed in the\n"
    "target's own input format. fuzz/seeds holds such a recording; the kit targets (json,\n"
    "partitions, image, kit) start from a generated kit's files instead (scripts/fuzz).\n"
    "\n"
    "  OUT          the folder to write into (created when missing; same-named seeds are replaced)\n"
    "  -h, --help   this text\n";

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> operands;
    tools::OptionReader reader("lumivane-fuzz-seeds", USAGE);
    // Exactly one operand is taken, the output folder.
    reader.operands(operands, 1, 1, "the output folder OUT");
    // When read returns a status, main returns it without recording anything.
    if (const auto status = reader.read(argc, argv)) return *status;
    try {
        const fs::path out = utf8_path(operands.front());
        // The kit, its site and the installed image live in a temporary folder; only the seeds are
        // written under OUT.
        testing::TempDir temp;
        const auto kit = kitgen::make_kit({.version = VERSION, .app_size = 0x8000});
        kitgen::write_site(kit, temp / "site");
        // This image becomes the flash file of the modules in the rfc2217 and console recordings.
        kitgen::write_flash_image(kit, temp / "installed.bin");
        record_slip(out / "slip");
        record_rfc2217(out / "rfc2217", temp / "installed.bin");
        record_consoles(out / "boot", out / "console", temp / "installed.bin");
        record_http(out / "http", temp / "site");
    } catch (const std::exception& error) {
        std::cerr << "lumivane-fuzz-seeds: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
