#pragma once
// The state one serial connection to a chip's loader shares between the ROM connection and
// the stub connection made from it.
#include <memory>
#include <optional>
#include <string>

#include "esp/chip_esp32.h"
#include "esp/connection.h"
#include "esp/link.h"

namespace lumivane::esp {

struct LoaderSession {
    std::unique_ptr<serial::SerialPort> port;
    std::shared_ptr<Logger> logger;
    std::unique_ptr<Link> link;
    std::string device;
    Loader loader = Loader::Rom;
    std::uint32_t magic = 0;
    std::string chip;
    std::optional<esp32::Efuses> efuses;
    bool closed = false;
    bool left_loader = false;
    // Set once a write has begun: from then on the flash holds (some of) the images.
    bool flash_written = false;
    // The port's refusal to change its lines, once connecting has met it: the user resets
    // the chip by hand from then on.
    std::optional<std::string> no_control_lines;
    std::uint32_t read_window = READ_WINDOW_PACKETS * READ_PACKET;  // bytes a stub flash read keeps in flight

    // The link, if the loader can still be talked to.
    Link& live_link();
    void close() noexcept;

    std::uint32_t read_reg(std::uint32_t address);
    void write_reg(std::uint32_t address, std::uint32_t value);
    const esp32::Efuses& read_efuses();
    // Refuses the eFuse-based queries on chips whose fields are laid out differently.
    void require_classic_esp32(const char* what) const;
};

// A connection over a session; the one that opened the session closes it when destroyed.
class LoaderConnection final : public Connection {
public:
    LoaderConnection(std::shared_ptr<LoaderSession> session, bool owns_port)
        : session_(std::move(session)), owns_port_(owns_port) {}
    ~LoaderConnection() override {
        if (owns_port_) session_->close();
    }

    std::string chip_name() override;
    std::string chip_description() override;
    bool secure_boot_enabled() override;
    bool flash_encryption_enabled() override;
    Mac mac() override;
    std::uint32_t flash_id() override;
    std::unique_ptr<Connection> run_stub() override;
    bool is_stub() const override { return session_->loader == Loader::Stub; }
    void attach_flash() override;
    void change_baud(std::uint32_t baud) override;
    Bytes read_flash(std::uint32_t offset, std::uint32_t length) override;
    void write_images(std::span<const FlashImage> images, const FlashSettings& settings) override;
    void verify_images(std::span<const FlashImage> images, const FlashSettings& settings) override;
    void hard_reset() override;
    serial::SerialPort& port() override;
    Logger& logger() override { return *session_->logger; }

private:
    Bytes read_flash_stub(std::uint32_t offset, std::uint32_t length);
    Bytes read_flash_rom(std::uint32_t offset, std::uint32_t length);
    void write_image(const FlashImage& image, std::size_t index, std::size_t count);
    void ask_for_restart_by_hand(const std::string& refusal);

    std::shared_ptr<LoaderSession> session_;
    bool owns_port_;
};

}  // namespace lumivane::esp
