#pragma once
// The port side that every fake serial port of the tests, benchmarks and fuzz targets shares:
// speed, read time-out, modem lines, open and closed, kept as a real port keeps them. A fake
// adds only its device: what a read returns and what becomes of the bytes the host writes.
#include <chrono>
#include <cstdint>
#include <string>

#include "serial/serial_error.h"
#include "serial/serial_port.h"

namespace lumivane::testing {

class FakePort : public serial::SerialPort {
public:
    // `timeout`: the read time-out before the host sets one.
    explicit FakePort(std::chrono::milliseconds timeout = std::chrono::milliseconds(100)) : timeout_(timeout) {}

    void set_baud_rate(std::uint32_t baud) override { baud_ = baud; }
    std::uint32_t baud_rate() const override { return baud_; }
    void set_read_timeout(std::chrono::milliseconds timeout) override { timeout_ = timeout; }
    std::chrono::milliseconds read_timeout() const override { return timeout_; }
    void set_dtr(bool active) override { set_lines(active, rts_); }
    void set_rts(bool active) override { set_lines(dtr_, active); }
    void set_lines(bool dtr_active, bool rts_active) override {
        dtr_ = dtr_active;
        rts_ = rts_active;
        lines_set(dtr_, rts_);
    }
    void open(const std::string& device) override {
        device_ = device;
        open_ = true;
    }
    bool is_open() const override { return open_; }
    std::string device() const override { return device_; }
    void flush() override {}
    void discard_input() override {}
    void close() noexcept override { open_ = false; }

    bool dtr() const { return dtr_; }
    bool rts() const { return rts_; }

protected:
    // Called after every change of the lines, with both of them.
    virtual void lines_set(bool /*dtr_active*/, bool /*rts_active*/) {}
    // For a device that is only reachable while the port is open, as a real one is.
    void require_open() const {
        if (!open_) throw serial::SerialError(serial::SerialError::Kind::Closed, "the port is closed");
    }

private:
    std::chrono::milliseconds timeout_;
    std::uint32_t baud_ = 115200;
    bool dtr_ = false, rts_ = false, open_ = false;
    std::string device_;
};

}  // namespace lumivane::testing
