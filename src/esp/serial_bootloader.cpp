// Opening a port, resetting the chip into its ROM loader and synchronising with it.
#include <regex>
#include <thread>

#include "esp/esp_error.h"
#include "esp/loader_session.h"
#include "esp/reset.h"
#include "esp/stub.h"
#include "esp/timeouts.h"
#include "serial/serial_error.h"

namespace lumivane::esp {
namespace {

Bytes sync_data() {
    Bytes data{0x07, 0x07, 0x12, 0x20};
    data.insert(data.end(), 32, 0x55);
    return data;
}

// One reset, then up to five SYNC requests. True once the loader answered.
bool try_sync(Link& link, Logger& logger) {
    static const Bytes data = sync_data();
    for (int i = 0; i < timeouts::SYNC_TRIES_PER_RESET; ++i) {
        link.send_command(Op::Sync, data);
        auto reply = link.wait_response(Op::Sync, Loader::Rom, Clock::now() + timeouts::SYNC);
        if (reply && !reply->failed) {
            // The loader answers SYNC eight times; the rest are collected here so that no
            // later command mistakes one for its own answer.
            auto until = Clock::now() + timeouts::SYNC_EXTRA_REPLIES;
            while (link.wait_response(Op::Sync, Loader::Rom, until)) {
            }
            return true;
        }
        logger.detail("no answer to SYNC (try " + std::to_string(i + 1) + ")");
    }
    return false;
}

// Why the chip did not answer, judged from what it printed after the reset.
std::string diagnosis(const std::string& boot_text) {
    static const std::regex boot_mode("boot:(0x[0-9a-fA-F]+)");
    std::smatch m;
    bool has_mode = std::regex_search(boot_text, m, boot_mode);
    if (has_mode && boot_text.find("waiting for download") != std::string::npos)
        return "the chip is in download mode but its loader does not answer (check the adapter's TX line to the chip's RX)";
    if (has_mode)
        return "the chip started in boot mode " + m[1].str() +
               ", not download mode (hold BOOT while pressing EN, or check the auto-reset circuit)";
    if (!boot_text.empty()) return "the chip sent no recognisable boot text (wrong baud rate or a noisy line?)";
    return "no answer from the chip (check the cable, the port and the power)";
}

}  // namespace

SerialBootloader::SerialBootloader(std::shared_ptr<Logger> logger, ConnectOptions options)
    : logger_(logger ? std::move(logger) : standard_output_logger()), options_(options) {}

std::unique_ptr<Connection> SerialBootloader::detect_chip(const std::string& port, int attempts) {
    return detect_chip(serial::create_port(), port, attempts);
}

std::unique_ptr<Connection> SerialBootloader::detect_chip(std::unique_ptr<serial::SerialPort> port,
                                                          const std::string& device, int attempts) {
    if (attempts < 1)
        throw EspError(EspError::Kind::Argument, "at least one connection attempt is needed, not " + std::to_string(attempts));
    auto session = std::make_shared<LoaderSession>();
    session->logger = logger_;
    session->device = device;
    session->port = std::move(port);
    // From here on the connection object owns the port, so every way out closes it.
    auto connection = std::make_unique<LoaderConnection>(session, true);
    Logger& log = *logger_;
    try {
        session->port->set_baud_rate(options_.initial_baud);
        session->port->set_dtr(false);
        session->port->set_rts(false);
        session->port->open(device);
    } catch (const serial::SerialError& e) {
        // A process that has switched opening off wants its own words to reach the user.
        if (e.kind() == serial::SerialError::Kind::Forbidden) throw;
        throw EspError(EspError::Kind::Port, std::string("cannot open ") + device + ": " + e.what());
    }
    session->link = std::make_unique<Link>(*session->port, log);
    Link& link = *session->link;

    // A message, not a stage mark: the user is told to hold BOOT while this shows.
    log.info("Connecting...");
    link.set_tolerant(true);
    std::string boot_text;
    bool synced = false;
    for (int attempt = 0; attempt < attempts && !synced; ++attempt) {
        // Alternate the short and the long strap hold: boards with a large EN capacitor
        // need the chip to see GPIO0 low for longer after EN rises.
        auto hold = attempt % 2 == 0 ? timeouts::BOOT_STRAP_SHORT : timeouts::BOOT_STRAP_LONG;
        log.detail("attempt " + std::to_string(attempt + 1) + " of " + std::to_string(attempts));
        try {
            link.discard_input();
            if (options_.reset_into_bootloader) reset_into_bootloader(*session->port, hold);
            boot_text = link.collect_text(Clock::now() + timeouts::BOOT_TEXT, 2048);
            link.discard_input();
            synced = try_sync(link, log);
        } catch (const serial::SerialError& e) {
            throw EspError(EspError::Kind::Port, std::string("serial port ") + device + " failed: " + e.what());
        }
        if (!synced) log.message(".");
    }
    if (!synced)
        throw EspError(EspError::Kind::Connect, "Failed to connect to the ESP32 bootloader on " + device + " after " +
                                                    std::to_string(attempts) + " attempt" + (attempts == 1 ? "" : "s") +
                                                    ": " + diagnosis(boot_text));
    link.set_tolerant(false);
    session->magic = session->read_reg(esp32::CHIP_DETECT_MAGIC_REG);
    session->chip = esp32::chip_name_for_magic(session->magic);
    log.message("Connected; chip is " + session->chip);
    return connection;
}

std::string library_version() {
    return "lumivane-esp 1.3.0 (flasher stub of esptool-js 0.7.0, json SHA-256 " +
           pinned_stub().json_sha256.substr(0, 12) + ")";
}

}  // namespace lumivane::esp
