#include "base/files.h"

#include <algorithm>
#include <string>

#include "base/errors.h"
#include "base/native_file.h"
#include "base/path_text.h"
#include "base/system_text.h"
#include "base/counts.h"

namespace lumivane {
namespace fs = std::filesystem;

void file_system_fault(std::string_view what, const fs::path& path, const std::error_code& error) {
    throw Fault(Fault::Kind::FileSystem, std::string(what) + " " + quoted_path(path) + ": " + system_text(error));
}

fs::path resolve_existing(const fs::path& path) {
    std::error_code error;
    fs::path resolved = fs::canonical(path, error);
    if (error) file_system_fault("не удалось найти", path, error);
    return resolved;
}

std::uint64_t file_size_of(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error) file_system_fault("не удалось прочитать сведения о файле", path, error);
    return size;
}

Bytes read_file(const fs::path& path, std::uint64_t limit) {
    NativeFile file = NativeFile::open_for_reading(path);
    // One byte more than allowed tells a file that is too long from one that fits exactly.
    Bytes data(static_cast<std::size_t>(std::min(file.size(), limit)) + 1);
    std::size_t filled = 0;
    while (filled < data.size()) {
        const std::size_t got = file.read_some(std::span(data).subspan(filled));
        if (got == 0) break;
        filled += got;
    }
    file.close();
    data.resize(filled);
    if (data.size() > limit)
        throw Fault(Fault::Kind::FileSystem,
                    "файл " + quoted_path(path) + " больше допустимого размера: " +
                        text::count(limit, text::nouns::BYTE));
    return data;
}

void write_new_file(const fs::path& path, std::span<const std::uint8_t> data, NewFileOptions options) {
    NativeFile file = NativeFile::create_new(path, options.owner_only);
    // From here the file is ours: one that is not written whole is removed.
    try {
        file.write_all(data);
        if (options.durable) file.force_to_storage();
        file.close();
    } catch (const Fault&) {
        file.close_quietly();  // Windows removes no file that is still open
        std::error_code ignored;
        fs::remove(path, ignored);
        throw;
    }
}

}  // namespace lumivane
