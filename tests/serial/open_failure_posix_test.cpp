#ifndef _WIN32
// Local ports that cannot be opened. No test may open a real serial port of this machine, so
// the system's refusals (no rights, held by another program) reach the bootloader client
// through a port object that fails the way the local port does: with the local port layer's
// own classification of the system's error code. A missing device, a second open and the
// rest go through the termios layer itself on pseudo-terminals (label local).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "esp/connection.h"
#include "esp/esp_error.h"
#include "serial/port_failures.h"
#include "serial/serial_error.h"
#include "support/fake_port.h"

namespace lumivane::serial {
namespace {

using Kind = SerialError::Kind;

TEST(LocalOpenFailure, SystemErrorCodesAreClassed) {
    const std::pair<int, Kind> cases[] = {
        {EBUSY, Kind::Busy},      {EACCES, Kind::Denied}, {EPERM, Kind::Denied}, {ENOENT, Kind::Missing},
        {ENODEV, Kind::Missing},  {ENXIO, Kind::Missing}, {EIO, Kind::Open},     {EINVAL, Kind::Open},
    };
    for (const auto& [code, kind] : cases) EXPECT_EQ(open_failure_kind(code), kind) << std::strerror(code);
}

// A local device that the system refuses to open with the given error code, as LocalPort
// reports it.
class RefusingPort final : public testing::FakePort {
public:
    explicit RefusingPort(int code) : code_(code) {}
    void open(const std::string& device) override {
        throw port_failure(open_failure_kind(code_), device, std::string("открытие: ") + std::strerror(code_));
    }
    std::size_t read(std::uint8_t*, std::size_t) override { return 0; }
    void write(std::span<const std::uint8_t>) override {}

private:
    int code_;
};

TEST(LocalOpenFailure, RefusalsReachTheUserInTheirOwnWords) {
    struct Case {
        const char* name;
        int code;
        const char* sentence;
    };
    const Case cases[] = {
        {"no rights", EACCES,
         "Нет прав на доступ к порту /dev/ttyUSB0. В Linux добавьте пользователя в группу dialout (sudo usermod -aG "
         "dialout $USER), выйдите из системы, войдите снова и повторите."},
        {"held by another program", EBUSY,
         "Порт /dev/ttyUSB0 занят другой программой. Закройте Serial Monitor, Arduino IDE и другие программы, "
         "которые могут держать этот порт, и повторите."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        esp::SerialBootloader bootloader(std::make_shared<esp::NullLogger>());
        try {
            bootloader.detect_chip(std::make_unique<RefusingPort>(c.code), "/dev/ttyUSB0", 3);
            ADD_FAILURE() << "opened";
        } catch (const esp::EspError& e) {
            EXPECT_EQ(e.kind(), esp::EspError::Kind::Port);
            EXPECT_EQ(e.sentence(), c.sentence);
            EXPECT_EQ(std::string(e.what()), std::string(c.sentence) + "\nПодробности: открытие: " + std::strerror(c.code));
        }
    }
}

TEST(LocalOpenFailure, ADeviceThatIsNotThereIsNotFound) {
    const std::string device = "/dev/ttyLUMIVANE-absent";
    esp::SerialBootloader bootloader(std::make_shared<esp::NullLogger>());
    try {
        bootloader.detect_chip(device, 3);
        ADD_FAILURE() << "opened";
    } catch (const esp::EspError& e) {
        EXPECT_EQ(e.kind(), esp::EspError::Kind::Port);
        EXPECT_EQ(e.sentence(), "Порт " + device +
                                    " не найден. Проверьте, что модуль подключён кабелем USB с передачей данных, а "
                                    "не только для зарядки. Если порт появляется и через секунду пропадает, его "
                                    "забирает служба brltty: удалите её командой «sudo apt remove brltty». Затем "
                                    "нажмите «Обновить», выберите порт и повторите.");
        EXPECT_EQ(e.detail(), std::string("открытие: ") + std::strerror(ENOENT)) << e.what();
    }
}

}  // namespace
}  // namespace lumivane::serial
#endif
