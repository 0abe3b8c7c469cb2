#include "core/backup_file.h"

#include <fstream>
#include <system_error>

namespace lumivane {
namespace fs = std::filesystem;

#ifdef _WIN32
constexpr std::string_view LINE_SEPARATOR = "\r\n";
#else
constexpr std::string_view LINE_SEPARATOR = "\n";
#endif

void replace_text_file(const fs::path& path, const std::string& text) {
    std::string content;
    for (char c : text) {
        if (c == '\n') content += LINE_SEPARATOR;
        else content += c;
    }
    fs::path temporary = path;
    temporary += ".partial";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.flush();
        if (!out) {
            out.close();
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw std::system_error(std::make_error_code(std::errc::io_error), "cannot write '" + temporary.string() + "'");
        }
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw std::system_error(error, "cannot replace '" + path.string() + "'");
    }
}

Bytes read_back(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), "cannot read back '" + path.string() + "'");
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::size_t>(in.tellg());
    in.seekg(0);
    Bytes data(size);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size));
    if (!in) throw std::system_error(std::make_error_code(std::errc::io_error), "cannot read back '" + path.string() + "'");
    return data;
}

}  // namespace lumivane
