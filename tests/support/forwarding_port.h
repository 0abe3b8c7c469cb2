#pragma once
// A port that hands every call to a real one beneath it: the base of the ports that a test,
// benchmark or recorder puts between a client and its port to watch or disturb one kind of
// call, overriding that call alone.
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "serial/serial_port.h"

namespace lumivane::testing {

class ForwardingPort : public serial::SerialPort {
public:
    explicit ForwardingPort(std::unique_ptr<serial::SerialPort> inner) : inner_(std::move(inner)) {}

    void set_baud_rate(std::uint32_t baud) override { inner_->set_baud_rate(baud); }
    std::uint32_t baud_rate() const override { return inner_->baud_rate(); }
    void set_read_timeout(std::chrono::milliseconds timeout) override { inner_->set_read_timeout(timeout); }
    std::chrono::milliseconds read_timeout() const override { return inner_->read_timeout(); }
    void set_dtr(bool active) override { inner_->set_dtr(active); }
    void set_rts(bool active) override { inner_->set_rts(active); }
    void set_lines(bool dtr_active, bool rts_active) override { inner_->set_lines(dtr_active, rts_active); }
    void open(const std::string& device) override { inner_->open(device); }
    bool is_open() const override { return inner_->is_open(); }
    std::string device() const override { return inner_->device(); }
    std::size_t read(std::uint8_t* into, std::size_t max) override { return inner_->read(into, max); }
    void write(std::span<const std::uint8_t> bytes) override { inner_->write(bytes); }
    void flush() override { inner_->flush(); }
    void discard_input() override { inner_->discard_input(); }
    void close() noexcept override { inner_->close(); }
    std::string take_receive_faults() override { return inner_->take_receive_faults(); }

private:
    std::unique_ptr<serial::SerialPort> inner_;
};

}  // namespace lumivane::testing
