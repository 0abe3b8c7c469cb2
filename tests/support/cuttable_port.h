#pragma once
// A real port whose cable a test pulls: once cut, every use of it fails as a pulled cable does,
// and the connection that owns it carries on over it unaware. With the bootloader client over
// it, an installation meets a link lost exactly where the test wants it.
#include <atomic>
#include <memory>
#include <string>

#include "esp/connection.h"
#include "serial/serial_error.h"
#include "serial/serial_port.h"
#include "support/forwarding_port.h"

namespace lumivane::testing {

class CuttablePort final : public ForwardingPort {
public:
    explicit CuttablePort(std::shared_ptr<std::atomic<bool>> cut) : ForwardingPort(serial::create_port()), cut_(std::move(cut)) {}
    void set_baud_rate(std::uint32_t baud) override {
        check("скорость");
        ForwardingPort::set_baud_rate(baud);
    }
    void set_dtr(bool active) override {
        check("линия DTR");
        ForwardingPort::set_dtr(active);
    }
    void set_rts(bool active) override {
        check("линия RTS");
        ForwardingPort::set_rts(active);
    }
    void set_lines(bool dtr, bool rts) override {
        check("линии DTR и RTS");
        ForwardingPort::set_lines(dtr, rts);
    }
    std::size_t read(std::uint8_t* into, std::size_t max) override {
        check("чтение");
        return ForwardingPort::read(into, max);
    }
    void write(std::span<const std::uint8_t> bytes) override {
        check("запись");
        ForwardingPort::write(bytes);
    }
    void discard_input() override {
        check("сброс входных данных");
        ForwardingPort::discard_input();
    }

private:
    void check(const char* what) const {
        if (*cut_)
            throw serial::SerialError(serial::SerialError::Kind::Closed, "Связь с портом прервалась.",
                                      std::string(what) + ": кабель отключён");
    }
    std::shared_ptr<std::atomic<bool>> cut_;
};

// The bootloader client over a CuttablePort, reporting to the given logger.
class CuttableBootloader final : public esp::Bootloader {
public:
    explicit CuttableBootloader(std::shared_ptr<std::atomic<bool>> cut,
                                std::shared_ptr<esp::Logger> logger = std::make_shared<esp::NullLogger>())
        : cut_(std::move(cut)), logger_(std::move(logger)) {}
    std::unique_ptr<esp::Connection> detect_chip(const std::string& port, int attempts) override {
        esp::SerialBootloader real(logger_);
        return real.detect_chip(std::make_unique<CuttablePort>(cut_), port, attempts);
    }

private:
    std::shared_ptr<std::atomic<bool>> cut_;
    std::shared_ptr<esp::Logger> logger_;
};

}  // namespace lumivane::testing
