#include "core/install.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/backup_file.h"
#include "base/digest.h"
#include "core/emit_logger.h"
#include "base/errors.h"
#include "base/files.h"
#include "core/inspection.h"
#include "base/path_text.h"
#include "esp/connection.h"
#include "esp/esp_error.h"
#include "serial/serial_error.h"
#include "base/details.h"

namespace lumivane {
namespace fs = std::filesystem;
namespace {

using namespace std::chrono_literals;

fs::path backup_path(const fs::path& folder, const Device& device) {
    std::string mac = device.mac;
    mac.erase(std::remove(mac.begin(), mac.end(), ':'), mac.end());
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return folder / (mac + "-" + std::to_string(now.count()) + ".bin");
}

// Writes and verifies a full backup; returns the path of the ".bin" file.
fs::path write_backup(const Bytes& flash, const Device& device, const Release& release, const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) file_system_fault("не удалось создать папку", folder, error);
    const fs::path path = backup_path(folder, device);
    write_new_file_durably(path, flash);
    const std::string digest = sha256_hex(flash);
    if (sha256_hex(read_back(path)) != digest)
        throw InstallError("Проверка резервной копии не пройдена. Запись отменена.");
    fs::path record = path;
    record.replace_extension(".json");
    replace_text_file(record, backup_record_text(device, digest, release.version));
    return path;
}

// The backup comes before anything is written, so a file-system failure leaves the flash as
// it was; the system's text goes with the sentence.
fs::path make_backup(const Bytes& flash, const Device& device, const Release& release, const fs::path& folder) {
    try {
        return write_backup(flash, device, release, folder);
    } catch (const Fault& fault) {
        throw InstallError(text::with_details(
            "Не удалось сохранить резервную копию, запись отменена; flash модуля не изменена. Проверьте, что папка "
            "данных доступна для записи и на диске достаточно места, и повторите установку.",
            fault.description()));
    }
}

// A write or verification that failed has left the flash neither as it was nor as the
// release: the failure says that the module may not start, where the old contents are, and
// that the flash now needs the permission to be replaced.
std::string unfinished_write_note(const std::optional<fs::path>& backup) {
    return std::string("Модуль может не запуститься: его flash записана не полностью или с ошибками. ") +
           (backup ? "Проверенная резервная копия прежнего содержимого flash сохранена: " + quoted_path(*backup) + "."
                   : "Резервная копия не понадобилась: до записи flash была пустой.") +
           " Flash уже не пустая: при повторной установке отметьте «Разрешаю заменить существующую прошивку».";
}

template <typename Body>
void writing(const std::optional<fs::path>& backup, Body&& body) {
    try {
        body();
    } catch (const esp::EspError& e) {
        throw esp::EspError(e.kind(), e.sentence() + " " + unfinished_write_note(backup), e.detail());
    }
}

// The link dropped after the images were written and verified: the installation itself is
// done, so the user is told not to repeat it (a repeat would meet a used flash) but to look
// for the new firmware's network. The result keeps its record: device, whatever credentials
// the start had shown, and this detail.
BootResult lost_while_watching(Credentials seen, const std::string& detail) {
    return BootResult{false, std::move(seen),
                      text::with_details("Прошивка записана и проверена, но связь с модулем прервалась во время "
                                         "проверки запуска. Повторно устанавливать не нужно: подключите модуль и "
                                         "проверьте, появилась ли сеть Wi-Fi новой прошивки.",
                                         detail)};
}

}  // namespace

std::string backup_record_text(const Device& device, const std::string& sha256, const std::string& target_version) {
    const nlohmann::ordered_json record{
        {"chip", device.chip},
        {"mac", device.mac},
        {"flash_bytes", device.flash_bytes},
        {"sha256", sha256},
        {"target_version", target_version},
    };
    return record.dump(2, ' ', true);
}

InstallResult install(const Release& release, const std::string& port, std::uint32_t baud, bool replace,
                      const fs::path& backup_dir, const Emit& emit, const InstallOptions& options) {
    std::unique_ptr<esp::Bootloader> own;
    esp::Bootloader* bootloader = options.commands;
    if (!bootloader) {
        own = std::make_unique<esp::SerialBootloader>(std::make_shared<EmitLogger>(emit));
        bootloader = own.get();
    }

    emit(events::Stage{"Подключение и проверка модуля"});
    const auto rom = bootloader->detect_chip(port, CONNECT_ATTEMPTS);
    const std::string chip = rom->chip_name();
    if (chip != "ESP32") throw InstallError("Обнаружен " + chip + "; этот релиз предназначен для ESP32.");
    if (rom->secure_boot_enabled() || rom->flash_encryption_enabled())
        throw InstallError("Защищённый модуль: запись заблокирована.");
    const auto esp = rom->run_stub();
    esp->attach_flash();
    const Device device = inspect_chip(*esp);
    emit(events::Device{device});
    esp->change_baud(baud);

    emit(events::Stage{"Чтение flash перед записью"});
    const Bytes flash = esp->read_flash(0, static_cast<std::uint32_t>(device.flash_bytes));
    if (flash.size() != device.flash_bytes)
        throw InstallError("Не удалось полностью прочитать flash. Запись отменена.");
    const bool blank = std::all_of(flash.begin(), flash.end(), [](std::uint8_t b) { return b == 0xFF; });
    if (!blank && !replace) {
        esp->hard_reset();
        throw InstallError(
            "Flash уже содержит данные. Для замены отметьте разрешение перезаписи; программа сначала сохранит "
            "полную резервную копию.");
    }
    std::optional<fs::path> backup;
    if (!blank) {
        emit(events::Stage{"Сохранение резервной копии"});
        backup = make_backup(flash, device, release, backup_dir);
        emit(events::Log{"Резервная копия (содержит личные данные): " + utf8_text(*backup) + "\n"});
    }

    std::vector<esp::FlashImage> images;
    for (const auto& [offset, bytes] : release.images) images.push_back({offset, bytes});
    const esp::FlashSettings settings{"dio", "4MB", "40m"};
    emit(events::Stage{"Запись четырёх образов"});
    writing(backup, [&] { esp->write_images(images, settings); });
    emit(events::Stage{"Проверка содержимого flash"});
    writing(backup, [&] { esp->verify_images(images, settings); });

    emit(events::Stage{"Перезапуск и проверка работы (до 45 секунд)"});
    Credentials seen;
    const Emit watching = [&](OperationEvent event) {
        if (const auto* printed = std::get_if<events::Credentials>(&event)) seen = printed->credentials;
        emit(std::move(event));
    };
    try {
        serial::SerialPort& console = esp->port();
        console.set_baud_rate(115200);
        console.set_read_timeout(200ms);
        console.discard_input();
        esp->hard_reset();
        BootResult boot = observe_boot(console, release.version, watching, BOOT_TIMEOUT, options.clock);
        return InstallResult{device, std::move(boot)};
    } catch (const serial::SerialError& e) {
        return InstallResult{device, lost_while_watching(std::move(seen), "порт " + port + ": " + e.detail())};
    } catch (const esp::EspError& e) {
        if (e.kind() != esp::EspError::Kind::Port) throw;
        return InstallResult{device, lost_while_watching(std::move(seen), "порт " + port + ": " + e.detail())};
    }
}

}  // namespace lumivane
