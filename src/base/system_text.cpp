// Our own words for the C library's error numbers that the file code meets: its strerror
// speaks English on Windows (and wherever no locale is set), and these texts reach the user
// in a file fault. Every other number keeps the library's wording.
#include <array>
#include <utility>

#include "base/system_text.h"

namespace lumivane {
namespace {

constexpr std::array<std::pair<std::errc, const char*>, 17> TEXTS{{
    {std::errc::no_such_file_or_directory, "нет такого файла или папки"},
    {std::errc::file_exists, "файл или папка с таким именем уже есть"},
    {std::errc::permission_denied, "доступ запрещён"},
    {std::errc::operation_not_permitted, "операция не разрешена"},
    {std::errc::not_a_directory, "часть пути — файл, а не папка"},
    {std::errc::is_a_directory, "это папка, а не файл"},
    {std::errc::directory_not_empty, "папка не пуста"},
    {std::errc::filename_too_long, "слишком длинное имя файла"},
    {std::errc::no_space_on_device, "на диске не осталось места"},
    {std::errc::read_only_file_system, "диск доступен только для чтения"},
    {std::errc::too_many_files_open, "открыто слишком много файлов"},
    {std::errc::too_many_files_open_in_system, "в системе открыто слишком много файлов"},
    {std::errc::device_or_resource_busy, "файл или устройство занято"},
    {std::errc::cross_device_link, "папки на разных дисках"},
    {std::errc::invalid_argument, "недопустимое имя или параметр"},
    {std::errc::io_error, "ошибка ввода-вывода"},
    {std::errc::too_many_symbolic_link_levels, "слишком много уровней символических ссылок"},
}};

}  // namespace

std::string error_number_text(int value) {
    for (const auto& [code, text] : TEXTS)
        if (static_cast<int>(code) == value) return text;
    return std::generic_category().message(value);
}

}  // namespace lumivane
