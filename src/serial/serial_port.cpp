/*
 * Hands out ports through create_port, which returns a SelectingPort. It stores the rate, timeout
 * and lines until open picks, by the device name, an RFC 2217 port or a local one, and then
 * forwards every call to it. A process-wide switch, set once by forbid_opening, makes every later
 * open throw Forbidden with the stored message.
 */
#include "serial/serial_port.h"

#include <atomic>
#include <cctype>
#include <mutex>

#include "project_version.h"
#include "serial/local_port.h"
#include "serial/port_failures.h"
#include "serial/rfc2217_port.h"
#include "serial/serial_error.h"

namespace lumivane::serial {
namespace {

// Read without the lock on every open. The message beside it is written and read only under
// forbid_mutex.
std::atomic<bool> opening_forbidden{false};
std::mutex forbid_mutex;
std::string forbid_message;

// Keeps the settings until open() knows, from the device name, which kind of port it is.
class SelectingPort final : public SerialPort {
public:
    void set_baud_rate(std::uint32_t baud) override {
        // The rate is forwarded first, so a rate the open port refuses leaves baud_ as it was.
        if (port_) port_->set_baud_rate(baud);
        baud_ = baud;
    }
    std::uint32_t baud_rate() const override { return baud_; }
    void set_read_timeout(std::chrono::milliseconds timeout) override {
        if (port_) port_->set_read_timeout(timeout);
        timeout_ = timeout;
    }
    std::chrono::milliseconds read_timeout() const override { return timeout_; }
    void set_dtr(bool active) override {
        dtr_ = active;
        if (port_) port_->set_dtr(active);
    }
    void set_rts(bool active) override {
        rts_ = active;
        if (port_) port_->set_rts(active);
    }
    void set_lines(bool dtr_active, bool rts_active) override {
        dtr_ = dtr_active;
        rts_ = rts_active;
        if (port_) port_->set_lines(dtr_active, rts_active);
    }
    void open(const std::string& device) override {
        check_opening_allowed();
        if (port_ && port_->is_open()) throw port_failure(SerialError::Kind::Open, device_, "порт уже открыт");
        device_ = device;
        // The new port gets the stored settings before its own open, so its configuration or
        // negotiation uses them. port_ is replaced only after that open succeeds; a new port that
        // fails is destroyed here.
        auto port = is_network_port_name(device) ? create_rfc2217_port() : create_local_port();
        port->set_baud_rate(baud_);
        port->set_read_timeout(timeout_);
        port->set_lines(dtr_, rts_);
        port->open(device);
        port_ = std::move(port);
    }
    bool is_open() const override { return port_ && port_->is_open(); }
    std::string device() const override { return device_; }
    std::size_t read(std::uint8_t* into, std::size_t max) override { return open_port().read(into, max); }
    void write(std::span<const std::uint8_t> bytes) override { open_port().write(bytes); }
    void flush() override { open_port().flush(); }
    void discard_input() override { open_port().discard_input(); }
    void close() noexcept override {
        if (port_) port_->close();
        // Dropping the inner port makes reads after close throw Closed from open_port. The
        // settings and device name are kept for the next open.
        port_.reset();
    }
    std::string take_receive_faults() override { return port_ ? port_->take_receive_faults() : std::string(); }

private:
    SerialPort& open_port() {
        if (!port_) throw port_failure(SerialError::Kind::Closed, device_, "порт не открыт");
        return *port_;
    }

    std::unique_ptr<SerialPort> port_;
    std::string device_;
    std::uint32_t baud_ = 115200;
    std::chrono::milliseconds timeout_{1000};
    bool dtr_ = false;
    bool rts_ = false;
};

}  // namespace

std::vector<std::uint8_t> SerialPort::read(std::size_t max) {
    // Allocates max bytes, then shrinks to what was read: asking for 256 and getting 10 returns a
    // vector of 10.
    std::vector<std::uint8_t> out(max);
    out.resize(read(out.data(), max));
    return out;
}

std::unique_ptr<SerialPort> create_port() { return std::make_unique<SelectingPort>(); }

bool is_network_port_name(const std::string& device) {
    static const std::string scheme = "rfc2217://";
    if (device.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(device[i])) != scheme[i]) return false;
    return true;
}

void forbid_opening(const std::string& message) {
    std::lock_guard lock(forbid_mutex);
    // The first message wins; later calls change nothing.
    if (opening_forbidden) return;
    forbid_message = message;
    opening_forbidden = true;
}

void check_opening_allowed() {
    // Checking the flag without the lock keeps the usual case cheap. The lock is taken only to
    // read the message for the exception.
    if (!opening_forbidden) return;
    std::lock_guard lock(forbid_mutex);
    throw SerialError(SerialError::Kind::Forbidden, forbid_message);
}

std::string library_version() {
    const std::string local = local_port_library();
    // The local-ports part is left out when the local library name is empty.
    return "lumivane-serial " + std::string(PROJECT_VERSION) + " (" + (local.empty() ? std::string() : "local ports: " + local + "; ") +
           "RFC 2217 client)";
}

}  // namespace lumivane::serial
