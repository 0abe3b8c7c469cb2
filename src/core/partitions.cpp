#include "core/partitions.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/digest.h"
#include "base/errors.h"
#include "core/layout.h"
#include "base/unpack.h"

namespace lumivane {
namespace {

constexpr std::size_t RECORD_SIZE = 32;
constexpr std::uint16_t ENTRY_MAGIC = 0x50AA;
constexpr std::uint16_t MD5_MAGIC = 0xEBEB;
constexpr std::uint16_t END_MAGIC = 0xFFFF;

struct Row {
    std::string label;
    std::uint8_t type;
    std::uint8_t subtype;
    std::uint32_t offset;
    std::uint32_t size;
};

bool equals_pinned(const std::vector<Row>& rows) {
    return rows.size() == PARTITIONS.size() &&
           std::equal(rows.begin(), rows.end(), PARTITIONS.begin(), [](const Row& row, const PartitionRow& pin) {
               return row.label == pin.label && row.type == pin.type && row.subtype == pin.subtype &&
                      row.offset == pin.offset && row.size == pin.size;
           });
}

std::string label_of(std::span<const std::uint8_t> raw, std::size_t position) {
    std::size_t length = raw.size();
    while (length > 0 && raw[length - 1] == 0) --length;
    std::string label;
    for (std::size_t i = 0; i < length; ++i) {
        if (raw[i] >= 0x80)
            throw Fault(Fault::Kind::Malformed, "в метке раздела в байте " + std::to_string(position + 12 + i) +
                                                    " символ не из ASCII");
        label.push_back(static_cast<char>(raw[i]));
    }
    return label;
}

}  // namespace

void validate_partitions(std::span<const std::uint8_t> data) {
    std::vector<Row> rows;
    for (std::size_t position = 0; position + RECORD_SIZE <= data.size(); position += RECORD_SIZE) {
        const auto record = data.subspan(position, RECORD_SIZE);
        const std::uint16_t magic = unpack_u16(record, 0);
        if (magic == END_MAGIC) break;
        if (magic == MD5_MAGIC) {
            const auto digest = md5(data.first(position));
            if (!std::equal(digest.begin(), digest.end(), record.begin() + 16))
                throw InstallError("Неверная MD5 таблицы разделов.");
            if (!equals_pinned(rows)) throw InstallError("Таблица разделов отличается от ESP32 Lumivane.");
            return;
        }
        if (magic != ENTRY_MAGIC) throw InstallError("Неверный формат таблицы разделов.");
        if (unpack_u32(record, 28) != 0) throw InstallError("Зашифрованные разделы не поддерживаются.");
        rows.push_back(Row{label_of(record.subspan(12, 16), position), record[2], record[3], unpack_u32(record, 4),
                           unpack_u32(record, 8)});
    }
    throw InstallError("Нет контрольной суммы таблицы разделов.");
}

}  // namespace lumivane
