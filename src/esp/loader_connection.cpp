// Chip queries, the flasher stub, the link speed and the reset of a loader connection.
#include <cstdio>
#include <thread>

#include "esp/esp_error.h"
#include "esp/loader_session.h"
#include "esp/manual_reset.h"
#include "esp/reset.h"
#include "esp/stub.h"
#include "esp/stub_greeting.h"
#include "esp/timeouts.h"
#include "serial/serial_error.h"
#include "base/counts.h"

namespace lumivane::esp {
namespace {

constexpr std::uint32_t MEM_BLOCK = 0x1800;

std::string hex32(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

}  // namespace

std::string LoaderConnection::chip_name() {
    if (session_->closed) throw EspError(EspError::Kind::Port, "подключение к " + session_->device + " уже закрыто");
    return session_->chip;  // detected when the connection was made
}

std::string LoaderConnection::chip_description() {
    if (session_->chip != "ESP32") return session_->chip;
    return esp32::chip_description(session_->read_efuses());
}

bool LoaderConnection::secure_boot_enabled() {
    session_->require_classic_esp32("состояние Secure Boot");
    return esp32::secure_boot_enabled(session_->read_efuses());
}

bool LoaderConnection::flash_encryption_enabled() {
    session_->require_classic_esp32("состояние Flash Encryption");
    return esp32::flash_encryption_enabled(session_->read_efuses());
}

Mac LoaderConnection::mac() {
    session_->require_classic_esp32("заводской MAC-адрес");
    return esp32::factory_mac(session_->read_efuses());
}

// No loader command reads the JEDEC id; it is a user command run through SPI1's registers.
std::uint32_t LoaderConnection::flash_id() {
    session_->require_classic_esp32("чтение id flash");
    LoaderSession& s = *session_;
    std::uint32_t saved_user = s.read_reg(esp32::SPI_USER);
    std::uint32_t saved_user2 = s.read_reg(esp32::SPI_USER2);
    s.write_reg(esp32::SPI_MISO_DLEN, 24 - 1);
    s.write_reg(esp32::SPI_USER, esp32::SPI_USR_COMMAND | esp32::SPI_USR_MISO);
    s.write_reg(esp32::SPI_USER2, (7u << 28) | esp32::SPI_FLASH_RDID);
    s.write_reg(esp32::SPI_W0, 0);
    s.write_reg(esp32::SPI_CMD, esp32::SPI_CMD_USR);
    bool done = false;
    for (int poll = 0; poll < 10 && !done; ++poll) done = (s.read_reg(esp32::SPI_CMD) & esp32::SPI_CMD_USR) == 0;
    if (!done) throw EspError(EspError::Kind::Command, "SPI flash не завершила команду чтения id (SPI_CMD остался занят)");
    std::uint32_t id = s.read_reg(esp32::SPI_W0) & 0xFFFFFF;
    s.write_reg(esp32::SPI_USER, saved_user);
    s.write_reg(esp32::SPI_USER2, saved_user2);
    return id;
}

std::unique_ptr<Connection> LoaderConnection::run_stub() {
    LoaderSession& s = *session_;
    Link& link = s.live_link();
    if (s.loader == Loader::Stub) return std::make_unique<LoaderConnection>(session_, false);
    s.require_classic_esp32("программа записи (stub)");
    const FlasherStub& stub = pinned_stub();
    Logger& log = *s.logger;
    log.stage("Передача программы записи (stub) в память модуля…");
    struct Segment {
        std::uint32_t address;
        const Bytes& bytes;
    };
    for (const Segment& segment : {Segment{stub.text_start, stub.text}, Segment{stub.data_start, stub.data}}) {
        auto size = static_cast<std::uint32_t>(segment.bytes.size());
        std::uint32_t blocks = (size + MEM_BLOCK - 1) / MEM_BLOCK;
        link.command(Op::MemBegin, words({size, blocks, MEM_BLOCK, segment.address}), s.loader, timeouts::COMMAND);
        for (std::uint32_t seq = 0; seq < blocks; ++seq) {
            std::uint32_t start = seq * MEM_BLOCK;
            std::uint32_t length = std::min(MEM_BLOCK, size - start);
            std::span<const std::uint8_t> payload(segment.bytes.data() + start, length);
            link.command(Op::MemData, data_block(payload, seq), s.loader,
                         timeouts::COMMAND + timeouts::wire(length + 32, s.port->baud_rate()), checksum(payload));
        }
    }
    // The ROM may jump to the stub before its answer to MEM_END is out, so that answer is
    // optional and may run into the greeting; the greeting itself is not optional.
    link.send_command(Op::MemEnd, words({0, stub.entry}));
    StubGreetingScanner greeting;
    auto deadline = Clock::now() + timeouts::STUB_GREETING;
    while (greeting.outcome() == StubGreetingScanner::Outcome::Waiting && Clock::now() < deadline)
        greeting.feed(link.receive_raw(deadline));
    if (greeting.outcome() == StubGreetingScanner::Outcome::RomFailure)
        throw EspError(EspError::Kind::Command, failure_text(Op::MemEnd, Loader::Rom, greeting.rom_error()));
    if (greeting.outcome() != StubGreetingScanner::Outcome::Greeted)
        throw EspError(EspError::Kind::Timeout,
                       "после MEM_END нет приветствия OHAI за " +
                           text::in_milliseconds(timeouts::STUB_GREETING) +
                           greeting.note());
    link.unread(greeting.rest());
    s.loader = Loader::Stub;
    log.message("Программа записи (stub) запущена");
    return std::make_unique<LoaderConnection>(session_, false);
}

void LoaderConnection::attach_flash() {
    LoaderSession& s = *session_;
    Link& link = s.live_link();
    auto attach = [&](std::uint32_t pins) {
        // The ROM takes a second word (the "legacy" flag) and refuses the short form; the
        // stub refuses the long one.
        Bytes data = s.loader == Loader::Rom ? words({pins, 0}) : words({pins});
        link.command(Op::SpiAttach, data, s.loader, timeouts::COMMAND);
    };
    // A module whose flash is not on the default pins may name its pins in eFuse.
    std::uint32_t pins = s.chip == "ESP32" ? esp32::spi_pad_config(s.read_efuses()) : 0;
    attach(pins);
    std::uint32_t id = flash_id();
    if (esp32::flash_id_missing(id) && pins != esp32::PICO_D4_SPI_PINS) {
        // The ESP32-PICO-D4 wires its flash to other pins, and not every one says so in eFuse.
        s.logger->detail("Flash не ответила на выводах SPI " + hex32(pins) + " (id " + hex32(id) +
                         "), проверяются выводы ESP32-PICO-D4");
        attach(esp32::PICO_D4_SPI_PINS);
        id = flash_id();
    }
    // The ROM's flash routines need the chip's size before they touch it.
    std::uint32_t size = esp32::flash_size_for_capacity_code(static_cast<std::uint8_t>(id >> 16)).value_or(4u << 20);
    link.command(Op::SpiSetParams, words({0, size, 0x10000, 0x1000, 0x100, 0xFFFF}), s.loader, timeouts::COMMAND);
    s.logger->detail("Flash подключена: id " + hex32(id) + ", " + text::count(size, text::nouns::BYTE));
}

void LoaderConnection::change_baud(std::uint32_t baud) {
    LoaderSession& s = *session_;
    Link& link = s.live_link();
    if (baud < 9600 || baud > 5000000)
        throw EspError(EspError::Kind::Argument, "скорость " + std::to_string(baud) + " вне 9600–5000000");
    std::uint32_t current = s.port->baud_rate();
    // The stub derives the new divider from the current rate, so it is told that rate;
    // the ROM takes 0 there.
    std::uint32_t second = s.loader == Loader::Stub ? current : 0;
    s.logger->message("Смена скорости: " + std::to_string(baud) + " бод");
    link.command(Op::ChangeBaudrate, words({baud, second}), s.loader, timeouts::COMMAND);
    try {
        s.port->set_baud_rate(baud);
    } catch (const serial::SerialError& e) {
        throw EspError(EspError::Kind::Port, e.detail());
    }
    std::this_thread::sleep_for(timeouts::AFTER_BAUD_CHANGE);
    link.discard_input();
}

void LoaderConnection::hard_reset() {
    LoaderSession& s = *session_;
    s.live_link();
    // Connecting has found that this port cannot reach EN: only the user can.
    if (s.no_control_lines) {
        ask_for_restart_by_hand(*s.no_control_lines);
        return;
    }
    s.logger->message("Перезапуск модуля: сброс через линию RTS…");
    try {
        esp::hard_reset(*s.port);
    } catch (const serial::SerialError& e) {
        // A port without modem lines cannot reach EN; the user can, and the port still
        // carries the console that shows whether the firmware started.
        if (e.kind() != serial::SerialError::Kind::NoControlLines) throw EspError(EspError::Kind::Port, e.detail());
        ask_for_restart_by_hand(e.detail());
        return;
    }
    s.left_loader = true;
}

// The log keeps why the port cannot restart the module; while the firmware just written is
// awaited, the press of EN is asked for where the user looks. Before any write nothing waits
// for it, and there is no written firmware to speak of.
void LoaderConnection::ask_for_restart_by_hand(const std::string& refusal) {
    LoaderSession& s = *session_;
    s.logger->message(manual_restart_advice(s.device, refusal, s.flash_written));
    if (s.flash_written) s.logger->prompt(manual_restart_prompt());
    s.left_loader = true;
}

serial::SerialPort& LoaderConnection::port() {
    if (session_->closed) throw EspError(EspError::Kind::Port, "подключение к " + session_->device + " уже закрыто");
    return *session_->port;
}

}  // namespace lumivane::esp
