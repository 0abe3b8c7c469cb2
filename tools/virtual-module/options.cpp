/*
 * Turns the virtual module's command line into an Options value. declare registers every option
 * with a tools::OptionReader, and each option's lambda parses and range-checks its text before
 * writing into the one Options the reader fills. A Reading pairs that Options with whether
 * --capacity-code was seen, so --flash-size and --capacity-code agree whatever their order.
 * read_options reports through streams and gives an exit status, while parse_options throws
 * std::invalid_argument. Both check combination_problem only after every option has been read.
 */
#include "virtual-module/options.h"

#include <optional>
#include <stdexcept>

#include "common/option_reader.h"
#include "esp/chip_esp32.h"
#include "virtual-module/usb_adapter.h"
#include "base/path_text.h"

namespace lumivane::virtual_module {
namespace {

// Base 0 lets stol take decimal, 0x-prefixed hex and 0-prefixed octal, so "0x10" and "020" both
// give 16. The text counts as a number only if stol consumed all of it, so "12ab" is refused.
long parse_number(const std::string& text) {
    std::size_t used = 0;
    long value = 0;
    try {
        value = std::stol(text, &used, 0);
    } catch (const std::exception&) {
        // Any stol failure, such as no digits or a value beyond long, is turned into used = 0 so
        // that it meets the same "not a number" error below.
        used = 0;
    }
    if (used != text.size() || text.empty()) throw std::invalid_argument("not a number: \"" + text + "\"");
    return value;
}

// Used for --latency: the whole text must be consumed as with parse_number, and a negative value
// is refused, so "-1" and "2ms" both throw.
double parse_decimal(const std::string& text) {
    std::size_t used = 0;
    double value = 0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || text.empty() || value < 0)
        throw std::invalid_argument("not a non-negative number: \"" + text + "\"");
    return value;
}

}  // namespace

// Parses one fault name for --fault and for each entry of --fault-plan; "none" gives a
// default-constructed Fault.
Fault parse_fault(const std::string& text) {
    const std::string disconnect = "disconnect-after=";
    if (text == "none") return {};
    // rfind with position 0 only matches at the very start, so this tests for the
    // "disconnect-after=" prefix; the rest must be a byte count of zero or more.
    if (text.rfind(disconnect, 0) == 0) {
        long n = parse_number(text.substr(disconnect.size()));
        if (n < 0) throw std::invalid_argument("disconnect-after needs a byte count");
        return {FaultKind::DisconnectAfter, static_cast<std::uint64_t>(n)};
    }
    // Without an '@', find gives npos and substr keeps the whole text as the name, so at_packet
    // stays at Fault's default.
    const auto at = text.find('@');
    const std::string name = text.substr(0, at);
    Fault fault;
    if (name == "drop-frame") fault.kind = FaultKind::DropFrame;
    else if (name == "corrupt-frame") fault.kind = FaultKind::CorruptFrame;
    else if (name == "stall") fault.kind = FaultKind::Stall;
    else if (name == "press-en") fault.kind = FaultKind::PressEn;
    else if (text == "mem-end-cut") return {FaultKind::MemEndCut};
    else if (text == "mem-end-lost") return {FaultKind::MemEndLost};
    else
        throw std::invalid_argument("drop-frame, corrupt-frame, stall, press-en, disconnect-after=N, "
                                    "mem-end-cut, mem-end-lost or none, not \"" + text + "\"");
    if (at != std::string::npos) {
        long n = parse_number(text.substr(at + 1));
        // The packet number must fit the uint32_t field; "drop-frame@0" strikes the first flash
        // read packet.
        if (n < 0 || static_cast<unsigned long long>(n) > 0xFFFFFFFFULL) throw std::invalid_argument(name + "@N needs a packet number");
        fault.at_packet = static_cast<std::uint32_t>(n);
    }
    return fault;
}

// Handed to OptionReader as the help text; it lists the accepted values that the lambdas in
// declare enforce.
std::string usage() {
    return "usage: lumivane-virtual-module [options]\n"
           "  --listen HOST:PORT        serve the RFC 2217 port here (default 127.0.0.1:0, a free port)\n"
           "  --pty                     serve on a new pseudo-terminal instead and print its device path\n"
           "                            (Linux): no DTR or RTS there, so the board starts with BOOT held,\n"
           "                            in its download mode, as a user would have put it\n"
           "  --press-en-after MS       with --pty: the user who follows the installer's advice presses\n"
           "                            EN (BOOT released) MS milliseconds after the last bootloader\n"
           "                            command, so the firmware starts, and holds BOOT while pressing\n"
           "                            EN MS milliseconds after a connection to the firmware begins;\n"
           "                            never while a flash read or write is under way or the host\n"
           "                            keeps what it read (the press-en fault does that), but once\n"
           "                            the host closes the port\n"
           "  --chip ESP32|ESP32-S3     chip family (default ESP32)\n"
           "  --revision MAJOR.MINOR    chip revision (default 3.1)\n"
           "  --package N|PICO-D4       package code 0-15 (default 1, D0WD); PICO-D4 is package 5 with\n"
           "                            its flash on the PICO-D4 pins, so it answers the flash id only\n"
           "                            after an attach with those pins\n"
           "  --efuse-spi-pads          the flash's pins burnt into the SPI pad eFuses\n"
           "  --secure-boot             Secure Boot enabled in eFuses\n"
           "  --flash-encryption        Flash Encryption enabled in eFuses\n"
           "  --mac AA:BB:CC:DD:EE:FF   factory MAC address\n"
           "  --flash-size N            4, 8 or 16 (MB), or a JEDEC capacity code 18-25\n"
           "  --capacity-code N         report this capacity code in the flash id (flash size unchanged)\n"
           "  --flash-file FILE         fill the flash from FILE at start\n"
           "  --dump FILE               write the flash to FILE at exit\n"
           "  --flash-timing MODE       instant (default) or real: erase, program and read take the\n"
           "                            typical time of a W25Q32JV (sector 45 ms, 64 KiB block 150 ms,\n"
           "                            page 0.4 ms) read by a classic ESP32 in dio mode at 40 MHz\n"
           "                            (about 9 MB/s); scripts/demo runs real\n"
           "  --console MODE            healthy|crash|second-start|silent|other-version\n"
           "  --baud-pacing             each byte takes 10/baud seconds on the wire\n"
           "  --latency MS              adapter latency each way, in milliseconds\n"
           "  --adapter ftdi|cp210x|ch340  the USB bridge's timing on top of pacing (implies\n"
           "                            --baud-pacing): 1 ms USB frames, packets of 62, 64 or 32 bytes,\n"
           "                            and FTDI's 16 ms latency timer for part-filled packets\n"
           "  --fault KIND              drop-frame|corrupt-frame|stall|press-en|disconnect-after=N|\n"
           "                            mem-end-cut|mem-end-lost, once in the module's life;\n"
           "                            drop-frame@N (and corrupt-frame, stall, press-en) strike the\n"
           "                            flash read packet N (0: the first); press-en: the user presses\n"
           "                            EN as that packet goes out, and the firmware starts\n"
           "  --fault-plan K1,K2,...    one fault (or none) for each connection in turn\n"
           "  --verbose                 log the protocol on standard error\n"
           "  --unpowered               the chip neither hears nor speaks (no power, charge-only cable)\n"
           "  --no-auto-reset           DTR does not reach GPIO0: every reset starts the firmware\n"
           "  --line-noise              every byte between adapter and chip arrives garbled\n"
           "  --no-rx                   the chip's RX line is open: it prints but hears nothing\n"
           "  --stub-silent             the flasher stub never comes up after MEM_END\n"
           "  --write-error             one byte of the first flash write does not take\n"
           "  A second client of the port is turned away while one is served.\n";
}

namespace {

// Flash size and capacity code: a capacity code given on its own stands whatever the size.
struct Reading {
    // The Options being filled; it is a reference, so the caller's object receives every value.
    Options& o;
    // Set by --capacity-code so that a later --flash-size keeps the explicit code.
    bool capacity_given = false;
};

// Every lambda captures o or r by reference, so the Reading and its Options must outlive the
// reader's use of them; both callers keep all three as locals of one function.
void declare(tools::OptionReader& reader, Reading& r) {
    Options& o = r.o;
    reader
        .value("--listen",
               [&o](const std::string& v) {
                   // Splitting at the last colon lets the host hold colons itself: "::1:5000"
                   // gives host "::1" and port 5000. A colon at index 0 means an empty host and is
                   // refused.
                   auto colon = v.rfind(':');
                   if (colon == std::string::npos || colon == 0) throw std::invalid_argument("expected HOST:PORT, got \"" + v + "\"");
                   o.listen_host = v.substr(0, colon);
                   long port = parse_number(v.substr(colon + 1));
                   // Port 0 is allowed; the help text calls it a free port.
                   if (port < 0 || port > 65535) throw std::invalid_argument("port outside 0-65535");
                   o.listen_port = static_cast<std::uint16_t>(port);
               })
        .flag("--pty", o.pty)
        .value("--press-en-after",
               [&o](const std::string& v) {
                   long ms = parse_number(v);
                   // Milliseconds from 0 to 600000, which is up to ten minutes.
                   if (ms < 0 || ms > 600000) throw std::invalid_argument("milliseconds 0-600000");
                   o.press_en_after = std::chrono::milliseconds(ms);
               })
        .value("--chip",
               [&o](const std::string& v) {
                   if (v != "ESP32" && v != "ESP32-S3") throw std::invalid_argument("ESP32 or ESP32-S3, not \"" + v + "\"");
                   o.chip = v;
               })
        .value("--revision",
               [&o](const std::string& v) {
                   auto dot = v.find('.');
                   if (dot == std::string::npos) throw std::invalid_argument("expected MAJOR.MINOR, got \"" + v + "\"");
                   // "3.1" gives major 3 and minor 1. "3" has no dot and is refused, and "3.1.2"
                   // fails because "1.2" is not a whole number.
                   o.revision_major = static_cast<int>(parse_number(v.substr(0, dot)));
                   o.revision_minor = static_cast<int>(parse_number(v.substr(dot + 1)));
                   if (o.revision_major < 0 || o.revision_major > 3 || o.revision_minor < 0 || o.revision_minor > 3)
                       throw std::invalid_argument("major 0-3 and minor 0-3");
               })
        .value("--package",
               [&o](const std::string& v) {
                   // "PICO-D4" stands for package 5 and also moves the flash to the PICO-D4 pins.
                   // A plain "5" sets only the package code and leaves flash_pins as it was.
                   long p = v == "PICO-D4" ? 5 : parse_number(v);
                   if (p < 0 || p > 15) throw std::invalid_argument("0-15 or PICO-D4");
                   o.package = static_cast<int>(p);
                   if (v == "PICO-D4") o.flash_pins = esp::esp32::PICO_D4_SPI_PINS;
               })
        .flag("--efuse-spi-pads", o.efuse_spi_pads)
        .flag("--secure-boot", o.secure_boot)
        .flag("--flash-encryption", o.flash_encryption)
        .value("--mac",
               [&o](const std::string& v) {
                   // Seventeen characters with colons at 2, 5, 8, 11 and 14. Each two-character
                   // pair is read as hex by prefixing "0x", so "zz" or "1:" fails the whole-text
                   // check in parse_number.
                   if (v.size() != 17) throw std::invalid_argument("expected AA:BB:CC:DD:EE:FF");
                   for (int k = 0; k < 6; ++k) {
                       if (k < 5 && v[k * 3 + 2] != ':') throw std::invalid_argument("expected AA:BB:CC:DD:EE:FF");
                       o.mac[k] = static_cast<std::uint8_t>(parse_number("0x" + v.substr(k * 3, 2)));
                   }
               })
        .value("--flash-size",
               [&r](const std::string& v) {
                   // A size in megabytes maps to the capacity code that is the log2 of its byte
                   // count: 4 gives code 22, and 1<<22 is 4 MiB. The cases also take 1, 2 and 32.
                   long n = parse_number(v);
                   int code = 0;
                   switch (n) {
                   case 1: code = 20; break;
                   case 2: code = 21; break;
                   case 4: code = 22; break;
                   case 8: code = 23; break;
                   case 16: code = 24; break;
                   case 32: code = 25; break;
                   default:
                       // Any value from 18 to 25 is taken as a code directly: 18 gives 1<<18,
                       // which is 256 KiB.
                       if (n >= 18 && n <= 25)
                           code = static_cast<int>(n);
                       else
                           throw std::invalid_argument("4, 8 or 16 (MB), or a capacity code 18-25");
                   }
                   // code is at most 25 here, so the shift fits an unsigned int.
                   r.o.flash_bytes = 1u << code;
                   // The size sets the reported code only while no --capacity-code was given.
                   // "--capacity-code 23 --flash-size 4" therefore keeps 23, and the reverse order
                   // keeps 23 because the code option writes last.
                   if (!r.capacity_given) r.o.capacity_code = static_cast<std::uint8_t>(code);
               })
        .value("--capacity-code",
               [&r](const std::string& v) {
                   long n = parse_number(v);
                   if (n < 0 || n > 255) throw std::invalid_argument("0-255");
                   r.o.capacity_code = static_cast<std::uint8_t>(n);
                   // Recorded so that a --flash-size read later leaves this code alone.
                   r.capacity_given = true;
               })
        .value("--flash-file", [&o](const std::string& v) { o.flash_file = utf8_path(v); })
        .value("--dump", [&o](const std::string& v) { o.dump_file = utf8_path(v); })
        .value("--flash-timing",
               [&o](const std::string& v) {
                   if (v == "instant") o.flash_timing = FlashTiming::Instant;
                   else if (v == "real") o.flash_timing = FlashTiming::Real;
                   else throw std::invalid_argument("instant or real, not \"" + v + "\"");
               })
        .value("--console",
               [&o](const std::string& v) {
                   if (v == "healthy") o.console = ConsoleMode::Healthy;
                   else if (v == "crash") o.console = ConsoleMode::Crash;
                   else if (v == "second-start") o.console = ConsoleMode::SecondStart;
                   else if (v == "silent") o.console = ConsoleMode::Silent;
                   else if (v == "other-version") o.console = ConsoleMode::OtherVersion;
                   else throw std::invalid_argument("healthy, crash, second-start, silent or other-version, not \"" + v + "\"");
               })
        .flag("--baud-pacing", o.pacing)
        .value("--latency", [&o](const std::string& v) { o.latency_ms = parse_decimal(v); })
        .value("--adapter",
               [&o](const std::string& v) {
                   // adapter_model decides which names are known. Choosing an adapter also
                   // switches pacing on, since its timing is added on top of the paced bytes.
                   if (!adapter_model(v)) throw std::invalid_argument(adapter_names() + ", not \"" + v + "\"");
                   o.adapter = v;
                   o.pacing = true;
               })
        .value("--fault", [&o](const std::string& v) { o.fault = parse_fault(v); })
        .value("--fault-plan",
               [&o](const std::string& v) {
                   // Splits at each comma and parses every piece as a fault. When no comma is
                   // left, substr with npos takes the rest. An empty piece, as in "stall,,none",
                   // reaches parse_fault as "" and throws. Repeated --fault-plan options append to
                   // the same list.
                   for (std::size_t start = 0;;) {
                       const auto comma = v.find(',', start);
                       o.fault_plan.push_back(parse_fault(v.substr(start, comma - start)));
                       if (comma == std::string::npos) break;
                       start = comma + 1;
                   }
               })
        .flag("--verbose", o.verbose)
        .flag("--unpowered", o.unpowered)
        .flag("--no-auto-reset", o.no_auto_reset)
        .flag("--line-noise", o.line_noise)
        .flag("--no-rx", o.no_rx)
        .flag("--stub-silent", o.stub_silent)
        .flag("--write-error", o.write_error);
}

// What only the whole line tells.
std::optional<std::string> combination_problem(const Options& o) {
    // This depends on two options, so it can only be judged after the whole line has been read,
    // whatever their order.
    if (o.press_en_after && !o.pty)
        return "--press-en-after needs --pty: on an RFC 2217 port the installer resets the board itself";
    return std::nullopt;
}

}  // namespace

std::optional<int> read_options(const std::vector<std::string>& args, Options& options, std::ostream& out,
                                std::ostream& err) {
    // options is filled in place by the lambdas declared next.
    Reading reading{options};
    tools::OptionReader reader("lumivane-virtual-module", usage());
    declare(reader, reading);
    // A status from the reader ends option handling, and main returns it without starting the
    // chip.
    if (const auto status = reader.read(args, out, err)) return status;
    // A bad combination is reported through the reader's refusal, and its result is returned as
    // the exit status.
    if (const auto problem = combination_problem(options)) return reader.refuse(*problem, err);
    return std::nullopt;
}

// Does the same reading as read_options but writes nothing to streams: the reader's refusal text
// or a combination problem is thrown as std::invalid_argument.
Options parse_options(const std::vector<std::string>& args) {
    Options options;
    Reading reading{options};
    tools::OptionReader reader("lumivane-virtual-module", usage());
    declare(reader, reading);
    if (auto problem = reader.refusal(args)) throw std::invalid_argument(*problem);
    if (auto problem = combination_problem(options)) throw std::invalid_argument(*problem);
    return options;
}

}  // namespace lumivane::virtual_module
