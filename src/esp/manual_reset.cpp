#include "esp/manual_reset.h"

#include "base/details.h"

namespace lumivane::esp {
namespace {

std::string no_lines(const char* what, const std::string& device) {
    return std::string(what) + " через порт " + device + " невозможен: порт не управляет линиями DTR и RTS. ";
}

// In the order the board needs it: BOOT held while EN restarts the chip, then BOOT let go, or
// the next reset would enter the download mode again.
constexpr const char* HOLD_PRESS_RELEASE = "удерживайте кнопку BOOT, кратко нажмите EN (RST), затем отпустите BOOT";

// "5 с" for a wait in whole seconds, "1,5 с" otherwise.
std::string seconds(std::chrono::milliseconds wait) {
    const auto whole = wait.count() / 1000;
    const auto tenths = wait.count() % 1000 / 100;
    return std::to_string(whole) + (tenths ? "," + std::to_string(tenths) : "") + " с";
}

}  // namespace

std::string manual_bootloader_advice(const std::string& device, const std::string& detail) {
    return text::with_details(no_lines("Автоматический вход в режим прошивки (download)", device) +
                                  "Переведите модуль в этот режим вручную: " + HOLD_PRESS_RELEASE + ".",
                              detail);
}

std::string manual_bootloader_prompt(int attempt, int attempts, std::chrono::milliseconds wait) {
    return std::string("Переведите модуль в режим прошивки вручную: ") + HOLD_PRESS_RELEASE + ". Ожидание " +
           seconds(wait) + ", попытка " + std::to_string(attempt) + " из " + std::to_string(attempts) + ".";
}

std::string manual_restart_advice(const std::string& device, const std::string& detail, bool flash_written) {
    return text::with_details(no_lines("Автоматический перезапуск", device) +
                                  (flash_written ? "Нажмите кнопку EN (RST) на модуле, чтобы запустить записанную прошивку."
                                                 : "Нажмите кнопку EN (RST) на модуле, чтобы он вышел из режима прошивки "
                                                   "и запустил прошивку из своей flash."),
                              detail);
}

std::string manual_restart_prompt() {
    return "Нажмите кнопку EN (RST) на модуле, чтобы запустить записанную прошивку (BOOT не нажимайте).";
}

}  // namespace lumivane::esp
