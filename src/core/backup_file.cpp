#include "core/backup_file.h"

#include <system_error>

#include "base/errors.h"
#include "base/files.h"
#include "base/native_file.h"
#include "base/path_text.h"
#include "base/counts.h"

namespace lumivane {
namespace fs = std::filesystem;

#ifdef _WIN32
constexpr std::string_view LINE_SEPARATOR = "\r\n";
#else
constexpr std::string_view LINE_SEPARATOR = "\n";
#endif

void write_new_file_durably(const fs::path& path, std::span<const std::uint8_t> data) {
    // Backups can hold the module's stored passwords: only the owner may read them.
    write_new_file(path, data, {.owner_only = true, .durable = true});
}

void replace_text_file(const fs::path& path, const std::string& text) {
    std::string content;
    for (char c : text) {
        if (c == '\n') content += LINE_SEPARATOR;
        else content += c;
    }
    fs::path temporary = path;
    temporary += ".partial";
    write_new_file(temporary, to_bytes(content), {.durable = true});
    try {
        move_replacing(temporary, path);
    } catch (const Fault&) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    }
}

Bytes read_back(const fs::path& path) {
    NativeFile file = NativeFile::open_for_reading(path);
    Bytes data(static_cast<std::size_t>(file.size()));
    std::size_t filled = 0;
    while (filled < data.size()) {
        const std::size_t got = file.read_some(std::span(data).subspan(filled));
        if (got == 0)
            throw Fault(Fault::Kind::FileSystem, "не удалось прочитать заново " + quoted_path(path) +
                                                     ": файл закончился, прочитано " +
                                                     text::count(filled, text::nouns::BYTE) + " из " +
                                                     text::grouped(data.size()));
        filled += got;
    }
    file.close();
    return data;
}

}  // namespace lumivane
