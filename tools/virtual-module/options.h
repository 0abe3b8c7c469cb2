#pragma once
// What the virtual module is: its chip, flash, console behaviour, wire and faults.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace lumivane::virtual_module {

enum class ConsoleMode { Healthy, Crash, SecondStart, Silent, OtherVersion };

enum class FaultKind {
    None,
    DropFrame,
    CorruptFrame,
    Stall,
    DisconnectAfter,
    MemEndCut,   // the ROM's answer to MEM_END loses its end as the stub starts
    MemEndLost,  // the stub starts before the ROM answers MEM_END at all
    PressEn,     // the user presses EN (BOOT released) as a flash read packet goes out
};

enum class FlashTiming { Instant, Real };

struct Fault {
    FaultKind kind = FaultKind::None;
    std::uint64_t after_bytes = 0;  // DisconnectAfter: bytes sent to the client before the cut
    std::uint32_t at_packet = 0;    // DropFrame, CorruptFrame, Stall, PressEn: the flash read packet it strikes (0: the first)
};

// "drop-frame[@N]", "corrupt-frame[@N]", "stall[@N]", "press-en[@N]", "disconnect-after=N" or "none";
// throws std::invalid_argument saying what is wrong (the option that gave it is the caller's to name).
Fault parse_fault(const std::string& text);

struct Options {
    std::string listen_host = "127.0.0.1";
    std::uint16_t listen_port = 0;
    // Served on a pseudo-terminal instead (POSIX only): no modem lines, so the board's BOOT
    // button is held from power-on and the chip starts in its download mode.
    bool pty = false;
    // The user who follows the installer's advice, only on a pseudo-terminal: presses EN
    // (BOOT released) this long after the last bootloader command, so that the firmware
    // starts, and holds BOOT while pressing EN this long after a host began to connect to a
    // chip that runs its firmware. Never while a flash read or write is under way, nor while
    // the host keeps what it read: a person waits for the program then (only the press-en
    // fault presses in the middle of a read); once the host closes the port, though.
    std::optional<std::chrono::milliseconds> press_en_after;

    std::string chip = "ESP32";  // or "ESP32-S3"
    int revision_major = 3;
    int revision_minor = 1;
    int package = 1;  // ESP32-D0WD(-V3)
    bool secure_boot = false;
    bool flash_encryption = false;
    std::array<std::uint8_t, 6> mac{0x24, 0x0A, 0xC4, 0x12, 0x34, 0x56};

    std::uint32_t flash_bytes = 4u << 20;
    std::uint8_t capacity_code = 22;  // reported in the JEDEC id
    std::uint8_t flash_manufacturer = 0xEF;
    std::uint8_t flash_type = 0x40;
    std::uint32_t flash_pins = 0;  // where the flash is wired, as SPI_ATTACH names it (0: the default pins)
    bool efuse_spi_pads = false;   // those pins burnt into the SPI pad eFuses
    FlashTiming flash_timing = FlashTiming::Instant;
    std::filesystem::path flash_file;  // fills the flash at start
    std::filesystem::path dump_file;  // receives the flash at exit

    ConsoleMode console = ConsoleMode::Healthy;
    bool pacing = false;      // each byte costs 10/baud seconds on the wire
    double latency_ms = 0.0;  // the adapter's delay, each way
    std::string adapter;      // a USB bridge model (ftdi, cp210x, ch340) between the UART and the host
    Fault fault;  // strikes once in the module's life
    // One fault for each connection in turn (then none), each striking at most once in its
    // connection; when given, `fault` plays no part.
    std::vector<Fault> fault_plan;
    bool verbose = false;

    // Boards and wiring that keep a user from getting anywhere, one option each.
    bool unpowered = false;      // --unpowered: the chip neither hears nor speaks
    bool no_auto_reset = false;  // --no-auto-reset: DTR does not reach GPIO0, every reset runs the firmware
    bool line_noise = false;     // --line-noise: every byte between adapter and chip arrives garbled
    bool no_rx = false;          // --no-rx: the chip's RX line is open; it prints but hears nothing
    bool stub_silent = false;    // --stub-silent: the uploaded stub never comes up after MEM_END
    bool write_error = false;    // --write-error: one byte of the first flash write does not take
};

std::string usage();
// The module's command line, read into `options` (what is not given keeps its default) by the
// tools' option reader: empty when the module goes on, else its exit status after the usage
// on `out` (0) or a refusal line on `err` (2).
std::optional<int> read_options(const std::vector<std::string>& args, Options& options, std::ostream& out,
                                std::ostream& err);
// The same for a caller in this process: -h and --help are unknown options here, and a
// refusal throws std::invalid_argument with a message naming the option.
Options parse_options(const std::vector<std::string>& args);

}  // namespace lumivane::virtual_module
