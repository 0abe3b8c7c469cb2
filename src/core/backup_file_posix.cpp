// POSIX side of the durable backup writes.
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/backup_file.h"

namespace lumivane {
namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
    throw std::system_error(error, std::generic_category(), what + " '" + path.string() + "'");
}

// Closes the descriptor on every path.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

void write_new_file_durably(const std::filesystem::path& path, std::span<const std::uint8_t> data) {
    // Backups can hold the module's stored passwords: only the owner may read them.
    Descriptor file{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
    if (file.fd < 0) fail("cannot create", path, errno);
    // From here the file is ours: a half-written one is removed, never left looking like a backup.
    const auto give_up = [&](const char* what) {
        const int error = errno;
        ::close(file.fd);
        file.fd = -1;
        ::unlink(path.c_str());
        fail(what, path, error);
    };
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(file.fd, data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            give_up("cannot write");
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(file.fd) != 0) give_up("cannot force to storage");
    const int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        fail("cannot close", path, error);
    }
}

}  // namespace lumivane
#endif
