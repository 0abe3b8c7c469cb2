#include "esp/manual_reset.h"

#include "text/details.h"

namespace lumivane::esp {
namespace {

std::string no_lines(const char* what, const std::string& device) {
    return std::string(what) + " через порт " + device + " невозможен: порт не управляет линиями DTR и RTS. ";
}

}  // namespace

std::string manual_bootloader_advice(const std::string& device, const std::string& detail) {
    return text::with_details(no_lines("Автоматический вход в режим загрузки", device) +
                                  "Переведите модуль в этот режим вручную: удерживайте кнопку BOOT, кратко "
                                  "нажмите EN (RST), затем отпустите BOOT.",
                              detail);
}

std::string manual_restart_advice(const std::string& device, const std::string& detail) {
    return text::with_details(
        no_lines("Автоматический перезапуск", device) + "Нажмите кнопку EN (RST) на модуле, чтобы запустить записанную прошивку.",
        detail);
}

}  // namespace lumivane::esp
