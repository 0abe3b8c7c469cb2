/*
 * Implements the local serial port on libserialport. Settings made before open() are kept in
 * fields and applied in one configuration call at opening. Settings made while open go to the
 * device first and are stored only once it accepts them. Every library failure becomes a
 * SerialError naming the device and libserialport's own error text. A LocalPort alone owns its
 * sp_port handle, which close() frees.
 */
#include "serial/local_port.h"

#include <libserialport.h>

#include "serial/port_failures.h"
#include "serial/serial_error.h"
#include "text/counts.h"

namespace lumivane::serial {
namespace {

// Copies libserialport's message for the last failure and frees the library's buffer; a null
// message becomes a generic Russian phrase.
std::string last_error_text() {
    char* text = sp_last_error_message();
    std::string result = text ? text : "неизвестная ошибка";
    sp_free_error_message(text);
    return result;
}

class LocalPort final : public SerialPort {
public:
    ~LocalPort() override { close(); }

    // An open port gets the rate before it is stored, so a rejected rate throws and baud_ keeps
    // the previous value; an unopened port only records it for open().
    void set_baud_rate(std::uint32_t baud) override {
        if (port_) check(sp_set_baudrate(port_, static_cast<int>(baud)), "скорость " + std::to_string(baud));
        baud_ = baud;
    }
    std::uint32_t baud_rate() const override { return baud_; }
    void set_read_timeout(std::chrono::milliseconds timeout) override { timeout_ = timeout; }
    std::chrono::milliseconds read_timeout() const override { return timeout_; }
    void set_dtr(bool active) override {
        if (port_) check(sp_set_dtr(port_, active ? SP_DTR_ON : SP_DTR_OFF), "линия DTR");
        dtr_ = active;
    }
    void set_rts(bool active) override {
        if (port_) check(sp_set_rts(port_, active ? SP_RTS_ON : SP_RTS_OFF), "линия RTS");
        rts_ = active;
    }
    // Two separate requests, DTR then RTS; if the DTR change throws, RTS is left as it was.
    void set_lines(bool dtr_active, bool rts_active) override {
        set_dtr(dtr_active);
        set_rts(rts_active);
    }

    void open(const std::string& device) override {
        check_opening_allowed();
        // A second open() is refused, and the message names the device already open.
        if (port_) throw port_failure(SerialError::Kind::Open, device_, "порт уже открыт");
        // Stored before the lookup so that every later failure message names the requested device.
        device_ = device;
        if (sp_get_port_by_name(device.c_str(), &port_) != SP_OK) {
            port_ = nullptr;
            throw port_failure(SerialError::Kind::Missing, device, "поиск порта: " + last_error_text());
        }
        if (sp_open(port_, SP_MODE_READ_WRITE) != SP_OK) {
            // Read before last_error_text or sp_free_port can overwrite the library's last error;
            // open_failure_kind turns it into the failure kind.
            const int code = sp_last_error_code();
            std::string reason = last_error_text();
            sp_free_port(port_);
            port_ = nullptr;
            throw port_failure(open_failure_kind(code), device, "открытие: " + reason);
        }
        try {
            // One configuration call, so that the lines go to their requested state right
            // after opening rather than staying wherever the driver left them.
            sp_port_config* config = nullptr;
            check(sp_new_config(&config), "настройка порта", SerialError::Kind::Open);
            sp_set_config_baudrate(config, static_cast<int>(baud_));
            sp_set_config_bits(config, 8);
            sp_set_config_parity(config, SP_PARITY_NONE);
            sp_set_config_stopbits(config, 1);
            sp_set_config_flowcontrol(config, SP_FLOWCONTROL_NONE);
            sp_set_config_dtr(config, dtr_ ? SP_DTR_ON : SP_DTR_OFF);
            sp_set_config_rts(config, rts_ ? SP_RTS_ON : SP_RTS_OFF);
            sp_return result = sp_set_config(port_, config);
            sp_free_config(config);
            check(result, "настройка " + std::to_string(baud_) + " бод 8N1", SerialError::Kind::Open);
        } catch (...) {
            // Any configuration failure closes the port again, so open() either succeeds fully or
            // leaves no handle behind.
            close();
            throw;
        }
    }
    bool is_open() const override { return port_ != nullptr; }
    std::string device() const override { return device_; }

    std::size_t read(std::uint8_t* into, std::size_t max) override {
        require_open();
        if (max == 0) return 0;
        // A zero or negative time-out takes only what is already buffered; otherwise the read
        // waits at most timeout_ milliseconds for the first byte.
        sp_return got = timeout_.count() <= 0
                            ? sp_nonblocking_read(port_, into, max)
                            : sp_blocking_read_next(port_, into, max, static_cast<unsigned>(timeout_.count()));
        if (got < 0) throw port_failure(SerialError::Kind::Io, device_, "чтение: " + last_error_text());
        return static_cast<std::size_t>(got);
    }

    void write(std::span<const std::uint8_t> bytes) override {
        require_open();
        if (bytes.empty()) return;
        // Enough for the bytes at the configured rate, plus slack for the driver.
        auto wire_ms = bytes.size() * 10 * 1000 / (baud_ ? baud_ : 9600);
        unsigned limit = static_cast<unsigned>(wire_ms + 5000);
        sp_return sent = sp_blocking_write(port_, bytes.data(), bytes.size(), limit);
        if (sent < 0) throw port_failure(SerialError::Kind::Io, device_, "запись: " + last_error_text());
        // A write that ran out of time returns a short count rather than an error, so it is
        // reported here with how much went out.
        if (static_cast<std::size_t>(sent) != bytes.size())
            throw port_failure(SerialError::Kind::Io, device_, "запись не завершилась за " + text::grouped(limit) +
                                                                   " мс: передано " +
                                                                   text::count(static_cast<std::uint64_t>(sent), text::nouns::BYTE) +
                                                                   " из " + text::grouped(bytes.size()));
    }
    void flush() override {
        require_open();
        check(sp_drain(port_), "ожидание передачи");
    }
    void discard_input() override {
        require_open();
        check(sp_flush(port_, SP_BUF_INPUT), "сброс принятых данных");
    }
    void close() noexcept override {
        // Does nothing on a port that is not open, so both the destructor and a failed open() may
        // call it.
        if (!port_) return;
        sp_close(port_);
        sp_free_port(port_);
        port_ = nullptr;
    }

private:
    void require_open() const {
        if (!port_) throw port_failure(SerialError::Kind::Closed, device_, "порт не открыт");
    }
    // Failures default to Io; open() passes Open for its configuration steps.
    void check(sp_return result, const std::string& what, SerialError::Kind kind = SerialError::Kind::Io) const {
        if (result != SP_OK) throw port_failure(kind, device_, what + ": " + last_error_text());
    }

    sp_port* port_ = nullptr;
    std::string device_;
    // Used by open() until set_baud_rate changes it.
    std::uint32_t baud_ = 115200;
    std::chrono::milliseconds timeout_{1000};
    // Both lines start inactive, and open() applies that state unless it was set otherwise.
    bool dtr_ = false;
    bool rts_ = false;
};

}  // namespace

std::unique_ptr<SerialPort> create_local_port() { return std::make_unique<LocalPort>(); }

std::string local_port_library() { return std::string("libserialport ") + sp_get_lib_version_string(); }

}  // namespace lumivane::serial
