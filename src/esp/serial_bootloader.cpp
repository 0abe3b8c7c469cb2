// Opening a port, resetting the chip into its ROM loader and synchronising with it.
#include <algorithm>
#include <cstdio>
#include <regex>
#include <thread>

#include "esp/esp_error.h"
#include "esp/failure_texts.h"
#include "esp/loader_session.h"
#include "esp/manual_reset.h"
#include "esp/reset.h"
#include "esp/stub.h"
#include "esp/timeouts.h"
#include "esp/worded_connection.h"
#include "project_version.h"
#include "serial/serial_error.h"
#include "base/counts.h"
#include "base/details.h"

namespace lumivane::esp {
namespace {

Bytes sync_data() {
    Bytes data{0x07, 0x07, 0x12, 0x20};
    data.insert(data.end(), 32, 0x55);
    return data;
}

// One SYNC request. True once the loader answered.
bool sync_once(Link& link) {
    static const Bytes data = sync_data();
    link.send_command(Op::Sync, data);
    auto reply = link.wait_response(Op::Sync, Loader::Rom, Clock::now() + timeouts::SYNC);
    if (!reply || reply->failed) return false;
    // The loader answers SYNC eight times; the rest are collected here so that no later
    // command mistakes one for its own answer.
    auto until = Clock::now() + timeouts::SYNC_EXTRA_REPLIES;
    while (link.wait_response(Op::Sync, Loader::Rom, until)) {
    }
    return true;
}

// After one reset, up to five SYNC requests.
bool try_sync(Link& link, Logger& logger) {
    for (int i = 0; i < timeouts::SYNC_TRIES_PER_RESET; ++i) {
        if (sync_once(link)) return true;
        logger.detail("SYNC без ответа (запрос " + std::to_string(i + 1) + " из " +
                      std::to_string(timeouts::SYNC_TRIES_PER_RESET) + ")");
    }
    return false;
}

// Without a reset: SYNC requests until the deadline, while the user holds BOOT and presses
// EN (or the chip already waits in its download mode).
bool sync_until(Link& link, Logger& logger, Clock::time_point deadline) {
    int requests = 0;
    do {
        ++requests;
        if (sync_once(link)) return true;
    } while (Clock::now() < deadline);
    logger.detail("SYNC без ответа: " + text::count(static_cast<std::uint64_t>(requests), text::nouns::REQUEST) +
                  " без сброса");
    return false;
}

// Why the chip did not answer, judged from what it printed after the reset. The ROM prints
// its boot mode ("boot:0x13" runs the flash, "boot:0x3" waits for download) at 115200 baud.
BootEvidence judge(const std::string& boot_text) {
    if (boot_text.empty()) return BootEvidence::Nothing;
    static const std::regex boot_mode("boot:0x[0-9a-fA-F]+");
    if (std::regex_search(boot_text, boot_mode))
        return boot_text.find("waiting for download") != std::string::npos ? BootEvidence::DownloadModeSilent
                                                                          : BootEvidence::FirmwareStarted;
    // Without a boot line, readable text is the firmware talking (the reset did not reach
    // the chip) or another device on a wrongly chosen port; anything else is noise or
    // another speed.
    auto readable = std::count_if(boot_text.begin(), boot_text.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return (u >= 0x20 && u < 0x7F) || c == '\r' || c == '\n' || c == '\t';
    });
    return readable * 10 >= static_cast<std::ptrdiff_t>(boot_text.size()) * 9 ? BootEvidence::ReadableText
                                                                               : BootEvidence::Unreadable;
}

// What the chip printed, as far as it helps: the ROM's reset line when there is one, the
// first bytes in hexadecimal when it is no text. On a port without modem lines no reset was
// sent: the text is what arrived while the user was asked to press the buttons.
std::string boot_text_excerpt(const std::string& boot_text, BootEvidence evidence, bool reset_by_hand) {
    const std::string when = reset_by_hand ? "пока ожидался сброс кнопками, " : "после сброса ";
    if (boot_text.empty()) return when + "модуль ничего не прислал";
    const std::string received = when + "получено " + text::count(boot_text.size(), text::nouns::BYTE);
    if (evidence == BootEvidence::Unreadable) {
        std::string hex;
        for (std::size_t i = 0; i < std::min<std::size_t>(boot_text.size(), 16); ++i) {
            char byte[4];
            std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned char>(boot_text[i]));
            hex += (i ? " " : "") + std::string(byte);
        }
        return received + ", не текст: " + hex + (boot_text.size() > 16 ? " …" : "");
    }
    std::size_t from = boot_text.find("rst:");
    std::string part = boot_text.substr(from == std::string::npos ? 0 : from, 160);
    std::string shown;
    for (unsigned char c : part) {
        if (c == '\r') continue;
        if (c == '\n')
            shown += " / ";
        else
            shown += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
    }
    while (shown.size() >= 3 && shown.compare(shown.size() - 3, 3, " / ") == 0) shown.resize(shown.size() - 3);
    return received + ": " + text::quoted(shown);
}

// An instruction for the user's hands, withdrawn when the wait for them is over.
class PromptWhileWaiting {
public:
    explicit PromptWhileWaiting(Logger& logger) : logger_(logger) {}
    PromptWhileWaiting(const PromptWhileWaiting&) = delete;
    PromptWhileWaiting& operator=(const PromptWhileWaiting&) = delete;
    ~PromptWhileWaiting() {
        if (!shown_) return;
        try {
            logger_.prompt({});
        } catch (...) {
            // Withdrawing a line from the user's view must not turn a failure into another.
        }
    }
    void show(const std::string& text) {
        logger_.prompt(text);
        shown_ = true;
    }

private:
    Logger& logger_;
    bool shown_ = false;
};

}  // namespace

SerialBootloader::SerialBootloader(std::shared_ptr<Logger> logger, ConnectOptions options)
    : logger_(logger ? std::move(logger) : standard_output_logger()), options_(options) {}

std::unique_ptr<Connection> SerialBootloader::detect_chip(const std::string& port, int attempts) {
    return detect_chip(serial::create_port(), port, attempts);
}

std::unique_ptr<Connection> SerialBootloader::detect_chip(std::unique_ptr<serial::SerialPort> port,
                                                          const std::string& device, int attempts) {
    if (attempts < 1)
        throw EspError(EspError::Kind::Argument, "нужна хотя бы одна попытка подключения, задано " + std::to_string(attempts));
    auto session = std::make_shared<LoaderSession>();
    session->logger = logger_;
    session->device = device;
    session->read_window = options_.read_window;
    session->port = std::move(port);
    // From here on the connection object owns the port, so every way out closes it.
    auto connection = std::make_unique<LoaderConnection>(session, true);
    Logger& log = *logger_;
    try {
        session->port->set_baud_rate(options_.initial_baud);
        session->port->set_lines(false, false);
        session->port->open(device);
    } catch (const serial::SerialError& e) {
        // A process that has switched opening off wants its own words to reach the user.
        if (e.kind() == serial::SerialError::Kind::Forbidden) throw;
        // The port's own sentence says best why it cannot be opened (busy, no rights, gone).
        if (!e.sentence().empty()) throw EspError(EspError::Kind::Port, e.sentence(), e.detail());
        throw EspError(EspError::Kind::Port, failure_sentence(EspError::Kind::Port, Step::Connect), e.detail());
    }
    session->link = std::make_unique<Link>(*session->port, log);
    Link& link = *session->link;

    // A message, not a stage mark: the user is told to hold BOOT while this shows, and the
    // window's help calls this phase "Connecting".
    log.info("Подключение… (Connecting)");
    link.set_tolerant(true);
    std::string boot_text;
    bool synced = false;
    // Set once the port has refused to change its lines: from then on the user resets the
    // chip by hand and each attempt gives them time to.
    bool by_hand = false;
    in_step(Step::Connect, [&] {
        // The buttons' instruction stays where the user looks for as long as the client waits
        // for their hands, and goes when the waiting ends, however it ends.
        PromptWhileWaiting prompt(log);
        for (int attempt = 0; attempt < attempts && !synced; ++attempt) {
            // Alternate the short and the long strap hold: boards with a large EN capacitor
            // need the chip to see GPIO0 low for longer after EN rises.
            auto hold = attempt % 2 == 0 ? timeouts::BOOT_STRAP_SHORT : timeouts::BOOT_STRAP_LONG;
            log.info("Попытка " + std::to_string(attempt + 1) + " из " + std::to_string(attempts));
            link.discard_input();
            if (options_.reset_into_bootloader && !by_hand) {
                try {
                    reset_into_bootloader(*session->port, hold);
                } catch (const serial::SerialError& e) {
                    if (e.kind() != serial::SerialError::Kind::NoControlLines) throw;
                    by_hand = true;
                    session->no_control_lines = e.detail();
                    log.message(manual_bootloader_advice(device, e.detail()));
                }
            }
            if (by_hand) prompt.show(manual_bootloader_prompt(attempt + 1, attempts, options_.manual_reset_wait));
            boot_text = link.collect_text(Clock::now() + timeouts::BOOT_TEXT, 2048);
            link.discard_input();
            synced = by_hand ? sync_until(link, log, Clock::now() + options_.manual_reset_wait) : try_sync(link, log);
        }
    });
    if (!synced) {
        const BootEvidence evidence = judge(boot_text);
        throw EspError(EspError::Kind::Connect, connect_failure_sentence(evidence, attempts),
                       "порт " + device + ": SYNC без ответа; " + boot_text_excerpt(boot_text, evidence, by_hand));
    }
    link.set_tolerant(false);
    session->magic = in_step(Step::Connect, [&] { return session->read_reg(esp32::CHIP_DETECT_MAGIC_REG); });
    session->chip = esp32::chip_name_for_magic(session->magic);
    log.info("Подключено: " + session->chip);
    return worded(std::move(connection));
}

std::string library_version() {
    return "lumivane-esp " + std::string(PROJECT_VERSION) + " (flasher stub of esptool-js 0.7.0, json SHA-256 " +
           pinned_stub().json_sha256.substr(0, 12) + ")";
}

}  // namespace lumivane::esp
