#include "core/inspection.h"

#include <cstdio>

#include "base/errors.h"

namespace lumivane {

std::string format_mac(const esp::Mac& mac) {
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

Device inspect_chip(esp::Connection& esp) {
    const std::string chip = esp.chip_name();
    if (chip != "ESP32") throw InstallError("Обнаружен " + chip + ". Нужен классический ESP32, не S/C/H.");
    if (esp.secure_boot_enabled() || esp.flash_encryption_enabled())
        throw InstallError("На модуле включены Secure Boot/Flash Encryption. Запись заблокирована.");
    const unsigned size_code = (esp.flash_id() >> 16) & 0xFF;
    if (size_code < 22 || size_code > 24) throw InstallError("Нужна распознанная SPI flash 4, 8 или 16 МБ.");
    std::string description = esp.chip_description();
    return Device{std::move(description), format_mac(esp.mac()), std::uint64_t{1} << size_code};
}

}  // namespace lumivane

namespace lumivane {

void check_module(const std::string& port, const Emit& emit, esp::Bootloader& bootloader) {
    emit(events::Stage{"Проверка модуля без записи flash"});
    {
        const auto esp = bootloader.detect_chip(port, CONNECT_ATTEMPTS);
        const std::string chip = esp->chip_name();
        if (chip != "ESP32") throw InstallError("Обнаружен " + chip + "; нужен классический ESP32.");
        esp->attach_flash();
        emit(events::Device{inspect_chip(*esp)});
        esp->hard_reset();
    }
    emit(events::Stage{"Модуль совместим. Можно выполнять установку."});
}

}  // namespace lumivane
