#include "esp/worded_connection.h"

#include <string>
#include <utility>

namespace lumivane::esp {
namespace {

class WordedConnection final : public Connection {
public:
    explicit WordedConnection(std::unique_ptr<Connection> inner) : inner_(std::move(inner)) {}

    std::string chip_name() override { return in_step(Step::ChipQuery, [&] { return inner_->chip_name(); }); }
    std::string chip_description() override {
        return in_step(Step::ChipQuery, [&] { return inner_->chip_description(); });
    }
    bool secure_boot_enabled() override {
        return in_step(Step::ChipQuery, [&] { return inner_->secure_boot_enabled(); });
    }
    bool flash_encryption_enabled() override {
        return in_step(Step::ChipQuery, [&] { return inner_->flash_encryption_enabled(); });
    }
    Mac mac() override { return in_step(Step::ChipQuery, [&] { return inner_->mac(); }); }
    std::uint32_t flash_id() override { return in_step(Step::ChipQuery, [&] { return inner_->flash_id(); }); }

    std::unique_ptr<Connection> run_stub() override {
        return worded(in_step(Step::StubStart, [&] { return inner_->run_stub(); }));
    }
    bool is_stub() const override { return inner_->is_stub(); }
    void attach_flash() override { in_step(Step::FlashAttach, [&] { inner_->attach_flash(); }); }
    void change_baud(std::uint32_t baud) override { in_step(Step::BaudChange, [&] { inner_->change_baud(baud); }); }

    Bytes read_flash(std::uint32_t offset, std::uint32_t length) override {
        return in_step(Step::FlashRead, [&] { return inner_->read_flash(offset, length); });
    }
    void write_images(std::span<const FlashImage> images, const FlashSettings& settings) override {
        in_step(Step::FlashWrite, [&] { inner_->write_images(images, settings); });
    }
    void verify_images(std::span<const FlashImage> images, const FlashSettings& settings) override {
        in_step(Step::FlashVerify, [&] { inner_->verify_images(images, settings); });
    }

    void hard_reset() override { in_step(Step::Reset, [&] { inner_->hard_reset(); }); }
    serial::SerialPort& port() override {
        return in_step(Step::Unknown, [&]() -> serial::SerialPort& { return inner_->port(); });
    }
    Logger& logger() override { return inner_->logger(); }

private:
    // Every operation above runs through this one: a failure that bytes lost on the way in
    // may have caused (an answer broken or missing) carries what the port's driver reported
    // of them, such as an overrun at 921600 baud.
    template <typename Body>
    auto in_step(Step step, Body&& body) -> decltype(body()) {
        try {
            return esp::in_step(step, std::forward<Body>(body));
        } catch (const EspError& e) {
            if (e.kind() == EspError::Kind::Port) throw;
            const std::string faults = inner_->port().take_receive_faults();
            if (faults.empty()) throw;
            throw EspError(e.kind(), e.sentence(), e.detail() + "; " + faults);
        }
    }

    std::unique_ptr<Connection> inner_;
};

}  // namespace

std::unique_ptr<Connection> worded(std::unique_ptr<Connection> connection) {
    return std::make_unique<WordedConnection>(std::move(connection));
}

}  // namespace lumivane::esp
