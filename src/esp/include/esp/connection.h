#pragma once
// The operations of the ESP32 bootloader client that the module operations use, as an
// interface, so that a caller can be given another provider (a scripted one in tests).
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "esp/logger.h"
#include "esp/timeouts.h"
#include "serial/serial_port.h"

namespace lumivane::esp {

using Mac = std::array<std::uint8_t, 6>;

struct FlashImage {
    std::uint32_t offset = 0;
    std::span<const std::uint8_t> data;  // must outlive the call that is given it
};

// Flash mode, size and frequency as the tools name them ("dio", "4MB", "40m"). The client
// writes images exactly as given, so these are checked for sense but never patched into a
// header.
struct FlashSettings {
    std::string mode = "dio";
    std::string size = "4MB";
    std::string frequency = "40m";
};

// An open connection to a chip's loader: the ROM loader, or the flasher stub once started.
// Every failure is an EspError whose text says what failed.
class Connection {
public:
    virtual ~Connection() = default;

    virtual std::string chip_name() = 0;         // "ESP32" for the classic chip
    virtual std::string chip_description() = 0;  // such as "ESP32-D0WD-V3 (ревизия v3.1)"
    virtual bool secure_boot_enabled() = 0;
    virtual bool flash_encryption_enabled() = 0;
    virtual Mac mac() = 0;  // the factory MAC address
    // JEDEC id: manufacturer in bits 0..7, memory type in 8..15, capacity code in 16..23.
    virtual std::uint32_t flash_id() = 0;

    // Uploads and starts the flasher stub; the returned connection uses the same port (a
    // connection that already talks to the stub returns a view of itself).
    virtual std::unique_ptr<Connection> run_stub() = 0;
    virtual bool is_stub() const = 0;
    virtual void attach_flash() = 0;
    // Both ends continue at the new rate.
    virtual void change_baud(std::uint32_t baud) = 0;

    // Exactly length bytes from offset, checked against the loader's own MD5 of them.
    virtual Bytes read_flash(std::uint32_t offset, std::uint32_t length) = 0;
    // Writes every image at its offset, compressed, bytes unchanged.
    virtual void write_images(std::span<const FlashImage> images, const FlashSettings& settings) = 0;
    // Compares the chip's MD5 of each image's range with the image's own.
    virtual void verify_images(std::span<const FlashImage> images, const FlashSettings& settings) = 0;

    // Restarts the chip into its application; the port stays open for reading its console.
    virtual void hard_reset() = 0;
    virtual serial::SerialPort& port() = 0;
    virtual Logger& logger() = 0;
};

// What opens connections. The real one reaches the chip through a serial port.
class Bootloader {
public:
    virtual ~Bootloader() = default;
    // Resets the chip into its loader and synchronises, with at most attempts resets. The
    // connection owns the port: destroying it closes the port, whatever happened before.
    virtual std::unique_ptr<Connection> detect_chip(const std::string& port, int attempts) = 0;
};

// The flasher stub streams a flash read in packets of READ_PACKET bytes (it sends nothing
// for larger ones) and keeps sending while the bytes sent minus the latest acknowledged
// running total are below the window the client asked for, in bytes. It reads the
// acknowledgements only between packets, so meanwhile they wait in the chip's 128-byte UART
// receive FIFO, and bytes that come when it is full are lost. At most one acknowledgement
// per packet of the window can wait there, each at most 10 bytes on the wire (4 bytes, every
// one possibly escaped, between two 0xC0). Six packets keep even that worst case within half
// the FIFO, and 24 KiB in flight cover a round trip of five packet times, far longer than a
// bridge's latency timer and the host's own delays.
inline constexpr std::uint32_t READ_PACKET = 0x1000;
inline constexpr std::uint32_t STUB_RX_FIFO = 128;
inline constexpr std::uint32_t READ_ACK_MAX_ON_WIRE = 2 + 4 * 2;
inline constexpr std::uint32_t READ_WINDOW_PACKETS = STUB_RX_FIFO / 2 / READ_ACK_MAX_ON_WIRE;
static_assert(READ_WINDOW_PACKETS == 6);

struct ConnectOptions {
    std::uint32_t initial_baud = 115200;
    // Off for boards without the auto-reset circuit: the user holds BOOT and taps EN.
    bool reset_into_bootloader = true;
    // The window a stub flash read asks for, in bytes.
    std::uint32_t read_window = READ_WINDOW_PACKETS * READ_PACKET;
    // On a port without modem lines (found out when the first reset is refused), each
    // attempt waits this long for the user instead of resetting.
    std::chrono::milliseconds manual_reset_wait = timeouts::MANUAL_RESET_WAIT;
};

// The bootloader client over serial ports. Its connections report to the given logger.
class SerialBootloader final : public Bootloader {
public:
    explicit SerialBootloader(std::shared_ptr<Logger> logger = standard_output_logger(), ConnectOptions options = {});
    std::unique_ptr<Connection> detect_chip(const std::string& port, int attempts) override;

    // As above with a port object the caller created (and has not opened).
    std::unique_ptr<Connection> detect_chip(std::unique_ptr<serial::SerialPort> port, const std::string& device,
                                            int attempts);

private:
    std::shared_ptr<Logger> logger_;
    ConnectOptions options_;
};

// Version text of the bootloader client, naming the flasher stub it carries.
std::string library_version();

}  // namespace lumivane::esp
