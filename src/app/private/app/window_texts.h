#pragma once
// The window's own texts. They are the product: change none without changing the tests.
#include <string_view>

namespace lumivane::texts {

// Window and widgets
inline constexpr std::string_view TITLE_HEADING = "ESP32 Lumivane";
inline constexpr std::string_view SUBTITLE =
    "Первая установка через USB · ESP32 DevKit / WROOM · flash 4–16 МБ";
inline constexpr std::string_view RELEASE_BOX = "1. Комплект прошивки";
inline constexpr std::string_view FOLDER_PLACEHOLDER = "Комплект ещё не загружен с сайта";
inline constexpr std::string_view UPDATE_BUTTON = "Проверить обновления";
inline constexpr std::string_view RELEASE_INITIAL =
    "Прошивка в программу не включена. Последний релиз загружается с сайта обновлений.";
inline constexpr std::string_view CONNECTION_BOX = "2. Подключённый модуль";
inline constexpr std::string_view REFRESH_BUTTON = "Обновить";
inline constexpr std::string_view PROBE_BUTTON = "Проверить модуль";
inline constexpr std::string_view DEVICE_INITIAL = "Модуль ещё не проверен";
inline constexpr std::string_view REPLACE_BOX =
    "Разрешаю заменить существующую прошивку (сначала полная резервная копия)";
inline constexpr std::string_view NOTE =
    "NVS и пользовательские данные не стираются. Перезаписываются загрузчик, разделы, OTA-данные "
    "и приложение.";
inline constexpr std::string_view INSTALL_BUTTON = "3. Установить ESP32 Lumivane";
inline constexpr std::string_view STATE_INITIAL = "Подключите модуль кабелем USB с передачей данных.";
inline constexpr std::string_view ACCESS_BOX = "Доступ к устройству · хранится только в памяти окна";
inline constexpr std::string_view SHOW_BOX = "Показать пароли";
inline constexpr std::string_view COPY_BUTTON = "Копировать доступы";
inline constexpr std::string_view PASSWORD_BUTTON = "Сбросить пароли…";
inline constexpr std::string_view SAVE_BUTTON = "Сохранить журнал…";
inline constexpr std::string_view HELP_BUTTON = "Инструкция / BOOT / драйверы";
inline constexpr std::string_view DEFAULT_ACCESS_HELP =
    "Новый модуль с прошивкой 2.6.3: Wi-Fi с именем ID (ESP32000…), пароль qelvo847; веб-разделы: "
    "admin / tuvek. Смените начальные пароли после входа. Если настройки уже сохранены, действуют "
    "прежние пароли.";
inline constexpr std::string_view MASK = "••••••••";
inline constexpr std::string_view NO_PORTS =
    "COM-порты не найдены. Проверьте USB-кабель и драйвер; откройте инструкцию.";

// Event effects
inline constexpr std::string_view RELEASE_READY_PREFIX = "Последняя версия сайта: ";
inline constexpr std::string_view RELEASE_READY_SUFFIX =
    " · комплект загружен, SHA-256 и образы проверены";
inline constexpr std::string_view CONFIRM_TITLE = "Установка через USB";
inline constexpr std::string_view CONFIRM_BODY =
    "\n\nЗагрузчик, таблица разделов, OTA-данные и приложение будут заменены. NVS не стирается."
    "\n\nОтключите исполнительные устройства от GPIO. Во время записи не отключайте USB и питание.";
inline constexpr std::string_view RELEASE_BLOCKED =
    "Последняя версия не получена. Автоматическая установка старой версии заблокирована.";
inline constexpr std::string_view STATE_UPDATE_FAILED =
    "Ошибка загрузки с сайта; COM-порт не открывался.";
inline constexpr std::string_view UPDATE_LOG_PREFIX = "ОБНОВЛЕНИЕ: ";
inline constexpr std::string_view UPDATE_ERROR_TITLE = "Обновление не загружено";
inline constexpr std::string_view INSTALLED_TITLE = "Установка завершена";
inline constexpr std::string_view INSTALLED_ADVICE =
    "Для нового модуля с 2.6.3 подключитесь к Wi-Fi ESP32000… с паролем qelvo847. Откройте "
    "http://192.168.4.1/network (admin / tuvek), затем смените пароли. Если настройки были "
    "сохранены, используйте прежние доступы. Для других версий следуйте их инструкции или данным в "
    "панели доступа.";
inline constexpr std::string_view NOT_CONFIRMED_TITLE = "Запуск не подтверждён";
inline constexpr std::string_view STATE_FAILED = "Операция не завершена. Подробности в журнале.";
inline constexpr std::string_view ERROR_LOG_PREFIX = "ОШИБКА: ";
// The toolkit's Russian translation was not found beside the program: its standard buttons
// ("OK", "Cancel") and the file dialog then speak English.
inline constexpr std::string_view TOOLKIT_TRANSLATION_MISSING =
    "Не найден перевод стандартных кнопок окна (файл qtbase_ru.qm в папке translations рядом с "
    "программой): кнопки диалогов будут на английском. Распакуйте архив программы заново целиком.";
inline constexpr std::string_view ERROR_TITLE = "Операция не завершена";
inline constexpr std::string_view CONNECTION_ADVICE =
    "Если нет соединения: закройте Serial Monitor, проверьте кабель. При Connecting удерживайте "
    "BOOT, кратко нажмите EN, затем отпустите BOOT. При ошибках передачи выберите 115200 и "
    "повторите.";
inline constexpr std::string_view CLOSE_REFUSED_TITLE = "Операция выполняется";
inline constexpr std::string_view CLOSE_REFUSED =
    "Дождитесь окончания операции. Закрытие во время записи может оставить модуль без рабочей "
    "прошивки.";

// Ports and credentials
inline constexpr std::string_view NO_PORT_TITLE = "Выберите порт";
inline constexpr std::string_view NO_PORT = "Выберите COM-порт подключённого модуля.";
inline constexpr std::string_view COPIED_TITLE = "Доступы скопированы";
inline constexpr std::string_view COPIED =
    "Пароли помещены в буфер обмена. Сохраните их в менеджере паролей. История буфера Windows может "
    "сохранять их.";

// Flows
inline constexpr std::string_view NO_KIT_TITLE = "Комплект не загружен";
inline constexpr std::string_view NO_KIT = "Дождитесь загрузки последней версии с сайта.";
inline constexpr std::string_view DEVICE_CHECKING = "Проверка выбранного модуля…";
inline constexpr std::string_view INSTALL_CANCELLED = "Установка отменена. Запись в модуль не выполнялась.";
inline constexpr std::string_view RESET_TITLE = "Сброс паролей";
inline constexpr std::string_view RESET_BODY =
    "\n\nВ прошивке 2.6.3 пароли веб-разделов станут tuvek, пароль Wi-Fi — qelvo847. Устройство "
    "перезагрузится. ID и сеть сохранятся. После входа задайте свои пароли.";

// Log saving and help
inline constexpr std::string_view SAVE_TITLE = "Журнал без индивидуальных паролей";
inline constexpr std::string_view SAVE_FILTER = "Текст (*.txt)";
inline constexpr std::string_view SAVE_FAILED_TITLE = "Не удалось сохранить";
inline constexpr std::string_view HELP_TITLE = "Первичная USB-установка";

}  // namespace lumivane::texts
