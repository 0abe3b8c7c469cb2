#include "core/files.h"

#include <fstream>
#include <system_error>

#include "core/errors.h"

namespace lumivane {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path, const std::error_code& error) {
    throw Fault(Fault::Kind::FileSystem, what + " '" + path.string() + "': " + error.message());
}

}  // namespace

fs::path resolve_existing(const fs::path& path) {
    std::error_code error;
    fs::path resolved = fs::canonical(path, error);
    if (error) fail("cannot resolve", path, error);
    return resolved;
}

std::uint64_t file_size_of(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error) fail("cannot examine", path, error);
    return size;
}

Bytes read_file(const fs::path& path, std::uint64_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot open", path, std::make_error_code(std::errc::io_error));
    Bytes data;
    const std::uint64_t expected = std::min<std::uint64_t>(file_size_of(path), limit);
    data.resize(static_cast<std::size_t>(expected) + 1);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (in.bad()) fail("cannot read", path, std::make_error_code(std::errc::io_error));
    data.resize(static_cast<std::size_t>(in.gcount()));
    if (data.size() > limit)
        throw Fault(Fault::Kind::FileSystem,
                    "file '" + path.string() + "' is larger than " + std::to_string(limit) + " bytes");
    return data;
}

void write_new_file(const fs::path& path, const Bytes& data) {
    std::FILE* file = std::fopen(path.string().c_str(), "wbx");  // "x": exclusive creation
    if (!file) fail("cannot create", path, std::error_code(errno, std::generic_category()));
    const bool written = std::fwrite(data.data(), 1, data.size(), file) == data.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) fail("cannot write", path, std::make_error_code(std::errc::io_error));
}

}  // namespace lumivane
