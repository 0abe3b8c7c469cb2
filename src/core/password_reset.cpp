#include "core/password_reset.h"

#include <thread>

#include "base/errors.h"

namespace lumivane {

void reset_passwords_task(const std::string& device, const std::string& version, const Emit& emit,
                          const PasswordResetOptions& options) {
    using namespace std::chrono_literals;
    emit(events::Stage{"Отправка команды сброса паролей и ожидание перезапуска"});
    const std::unique_ptr<serial::SerialPort> port = options.create_port();
    port->set_baud_rate(115200);
    port->set_read_timeout(200ms);
    port->set_lines(false, false);
    port->open(device);
    struct Closer {
        serial::SerialPort& port;
        ~Closer() { port.close(); }
    } closer{*port};

    std::this_thread::sleep_for(options.settle);
    port->discard_input();
    const auto* command = reinterpret_cast<const std::uint8_t*>(RESET_PASSWORDS_COMMAND.data());
    port->write({command, RESET_PASSWORDS_COMMAND.size()});
    port->flush();
    const BootResult result = observe_boot(*port, version, emit, BOOT_TIMEOUT, options.clock);
    if (!result.boot_ok)
        throw InstallError(
            "Не удалось подтвердить запуск после команды сброса. Проверьте вход в устройство и журнал. Во время "
            "OTA/сканирования команда может быть отклонена.");
    emit(events::Stage{"Запуск после команды подтверждён. В 2.6.3 проверьте вход: веб admin / tuvek, Wi-Fi "
                              "qelvo847. Отдельного подтверждения смены паролей по USB нет."});
    emit(events::Progress{100.0});
}

}  // namespace lumivane
