// POSIX side of the file calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/files.h"
#include "base/native_file.h"
#include "base/system_text.h"

namespace lumivane {
namespace {

// Here the handle field holds a POSIX descriptor.
int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

NativeFile NativeFile::open_for_reading(const std::filesystem::path& path) {
    // O_CLOEXEC keeps the descriptor out of programs this process starts with exec.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // errno is read here, before any other call can overwrite it.
    if (fd < 0) file_system_fault("не удалось открыть", path, last_system_error());
    // From here `file` owns the descriptor, so its destructor closes it on any way out of the
    // checks below.
    NativeFile file(fd, path);
    // open() accepts a folder for reading; its first read would fail with a vaguer text.
    struct stat info {};
    if (::fstat(fd, &info) != 0) file_system_fault("не удалось прочитать сведения о файле", path, last_system_error());
    if (S_ISDIR(info.st_mode)) file_system_fault("не удалось открыть", path, std::make_error_code(std::errc::is_a_directory));
    return file;
}

NativeFile NativeFile::create_new(const std::filesystem::path& path, bool owner_only) {
    // O_EXCL with O_CREAT fails if `path` already exists, so nothing is overwritten; the umask
    // narrows the mode further.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, owner_only ? 0600 : 0666);
    if (fd < 0) file_system_fault("не удалось создать", path, last_system_error());
    return NativeFile(fd, path);
}

NativeFile::~NativeFile() { close_quietly(); }

void NativeFile::close_quietly() noexcept {
    // Close errors are ignored; INVALID makes a second call, or the destructor after close(), do
    // nothing.
    if (handle_ != INVALID) ::close(fd_of(handle_));
    handle_ = INVALID;
}

std::uint64_t NativeFile::size() const {
    struct stat info {};
    if (::fstat(fd_of(handle_), &info) != 0) file_system_fault("не удалось прочитать сведения о файле", path_, last_system_error());
    return static_cast<std::uint64_t>(info.st_size);
}

std::size_t NativeFile::read_some(std::span<std::uint8_t> into) {
    for (;;) {
        // 0 means end of file; a read interrupted by a signal (EINTR) is tried again.
        const ssize_t n = ::read(fd_of(handle_), into.data(), into.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) file_system_fault("не удалось прочитать", path_, last_system_error());
    }
}

void NativeFile::write_all(std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        // write may take fewer bytes than asked; the rest goes on the next pass.
        const ssize_t n = ::write(fd_of(handle_), data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            file_system_fault("не удалось записать", path_, last_system_error());
        }
        data = data.subspan(static_cast<std::size_t>(n));
    }
}

void NativeFile::force_to_storage() {
    if (::fsync(fd_of(handle_)) != 0) file_system_fault("не удалось сохранить на диск", path_, last_system_error());
}

void NativeFile::close() {
    const int fd = fd_of(handle_);
    // Dropped before close() so the destructor never closes it again, even when close() fails.
    handle_ = INVALID;
    if (::close(fd) != 0) file_system_fault("не удалось закрыть", path_, last_system_error());
}

void move_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    // POSIX rename replaces an existing `to` in one step.
    if (std::rename(from.c_str(), to.c_str()) != 0) file_system_fault("не удалось заменить", to, last_system_error());
}

}  // namespace lumivane
