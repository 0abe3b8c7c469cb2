/*
 * Guards every use of the shared session's link: register reads and writes go through live_link,
 * which refuses once the port is closed or the chip has left its loader. The eFuse words are read
 * once with READ_REG and cached in the session, so later queries do not talk to the chip again.
 * close is idempotent, and the owning connection's destructor calls it.
 */
#include "esp/loader_session.h"

#include "esp/esp_error.h"
#include "esp/timeouts.h"

namespace lumivane::esp {

Link& LoaderSession::live_link() {
    // A closed session is checked before left_loader, so a closed port always reports as a port
    // failure, even when the chip was also restarted.
    if (closed || !port || !port->is_open())
        throw EspError(EspError::Kind::Port, "подключение к " + device + " уже закрыто");
    if (left_loader)
        throw EspError(EspError::Kind::Argument, "модуль на " + device + " перезапущен и вышел из режима прошивки");
    return *link;
}

void LoaderSession::close() noexcept {
    // Repeated calls, from a connection's destructor and elsewhere, close the port only once.
    if (closed) return;
    closed = true;
    if (port) port->close();
}

std::uint32_t LoaderSession::read_reg(std::uint32_t address) {
    return live_link().command(Op::ReadReg, words({address}), loader, timeouts::COMMAND).value;
}

void LoaderSession::write_reg(std::uint32_t address, std::uint32_t value) {
    // Sends four little-endian words: the address, the value, an all-ones word and a zero.
    live_link().command(Op::WriteReg, words({address, value, 0xFFFFFFFF, 0}), loader, timeouts::COMMAND);
}

const esp32::Efuses& LoaderSession::read_efuses() {
    // Only the first call reads the chip; later calls return the cached copy, even after a reset.
    if (!efuses) {
        esp32::Efuses e;
        // Reads consecutive 32-bit words, four bytes apart, from EFUSE_BLK0_BASE.
        for (int i = 0; i < esp32::EFUSE_WORDS; ++i) e.words[i] = read_reg(esp32::EFUSE_BLK0_BASE + 4 * i);
        e.apb_ctrl_date = read_reg(esp32::APB_CTRL_DATE);
        efuses = e;
    }
    return *efuses;
}

void LoaderSession::require_classic_esp32(const char* what) const {
    if (chip != "ESP32")
        throw EspError(EspError::Kind::Unsupported, std::string(what) +
                                                        ": поддерживается только для классического ESP32, а подключён " + chip);
}

}  // namespace lumivane::esp
