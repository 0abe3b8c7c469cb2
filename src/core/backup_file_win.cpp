// Windows side of the durable backup writes.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/backup_file.h"

namespace lumivane {
namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
    throw std::system_error(error, std::generic_category(), what + " '" + path.string() + "'");
}

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) _close(fd);
    }
};

}  // namespace

void write_new_file_durably(const std::filesystem::path& path, std::span<const std::uint8_t> data) {
    // The file inherits the per-user profile folder's permissions.
    Descriptor file{_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE)};
    if (file.fd < 0) fail("cannot create", path, errno);
    // From here the file is ours: a half-written one is removed, never left looking like a backup.
    const auto give_up = [&](const char* what) {
        const int error = errno;
        _close(file.fd);
        file.fd = -1;
        _wunlink(path.c_str());
        fail(what, path, error);
    };
    std::size_t written = 0;
    while (written < data.size()) {
        const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(data.size() - written, 1u << 30));
        const int n = _write(file.fd, data.data() + written, chunk);
        if (n < 0) give_up("cannot write");
        written += static_cast<std::size_t>(n);
    }
    if (_commit(file.fd) != 0) give_up("cannot force to storage");
    const int fd = file.fd;
    file.fd = -1;
    if (_close(fd) != 0) {
        const int error = errno;
        _wunlink(path.c_str());
        fail("cannot close", path, error);
    }
}

}  // namespace lumivane
#endif
