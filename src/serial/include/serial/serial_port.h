#pragma once
// A serial port as the module operations see it: created unopened, configured before or
// after opening, and closed by its destructor on every path.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace lumivane::serial {

class SerialPort {
public:
    virtual ~SerialPort() = default;
    SerialPort() = default;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Settings: each may be changed before opening (kept until open) or while open.
    virtual void set_baud_rate(std::uint32_t baud) = 0;
    virtual std::uint32_t baud_rate() const = 0;
    virtual void set_read_timeout(std::chrono::milliseconds timeout) = 0;
    virtual std::chrono::milliseconds read_timeout() const = 0;
    // "Active" means asserted; on USB-UART adapters an asserted line drives its pin low.
    // Before opening these only record the wanted state, which open() applies (both lines
    // inactive unless set otherwise). A port without modem lines (a pseudo-terminal, a
    // Bluetooth serial port, an adapter without DTR and RTS) still opens; while it is open, a
    // line change on it fails with SerialError::Kind::NoControlLines and the port stays
    // usable for data.
    virtual void set_dtr(bool active) = 0;
    virtual void set_rts(bool active) = 0;
    // Both lines in one request where the system allows it, so a board's auto-reset circuit
    // never sees a state in between (changing DTR and RTS one after the other passes through
    // a state that pulses EN or GPIO0).
    virtual void set_lines(bool dtr_active, bool rts_active) = 0;

    virtual void open(const std::string& device) = 0;
    virtual bool is_open() const = 0;
    virtual std::string device() const = 0;

    // Waits at most the read time-out for the first byte, then returns what has arrived,
    // at most max bytes. Returns 0 when nothing arrived in time.
    virtual std::size_t read(std::uint8_t* into, std::size_t max) = 0;
    std::vector<std::uint8_t> read(std::size_t max);

    // Hands all bytes to the device (or the network) or fails.
    virtual void write(std::span<const std::uint8_t> bytes) = 0;
    // Returns once the written bytes have left the host, as far as the platform can tell.
    virtual void flush() = 0;
    virtual void discard_input() = 0;
    virtual void close() noexcept = 0;

    // What the driver has reported since the last call of bytes lost or damaged on the way
    // in (its input buffer or the adapter's receiver overrun, a byte with a framing error),
    // in words for the detail of the failure that they cause; empty when it reported none
    // or cannot tell.
    virtual std::string take_receive_faults() { return {}; }
};

// An unopened port. The device name given to open() selects the kind: names of the form
// "rfc2217://host:port" reach a network serial port, any other name a local one.
std::unique_ptr<SerialPort> create_port();

bool is_network_port_name(const std::string& device);

// After this call every later attempt to open a port in this process fails with a
// SerialError of kind Forbidden carrying the message. There is no way back.
void forbid_opening(const std::string& message);
// Throws the Forbidden error if opening has been switched off.
void check_opening_allowed();

// Version text of the serial-port access, such as
// "lumivane-serial VERSION (local ports: termios; RFC 2217 client)" with the project's version.
std::string library_version();

}  // namespace lumivane::serial
