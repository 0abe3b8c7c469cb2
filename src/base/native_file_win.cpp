// Windows side of the file calls: wide paths throughout, GetLastError for the system's text.
#include <windows.h>

#include <algorithm>

#include "base/files.h"
#include "base/native_file.h"
#include "base/system_text.h"

namespace lumivane {
namespace {

// Here the handle field holds a Windows HANDLE, a pointer-sized value.
HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// ReadFile and WriteFile take a DWORD of bytes per call.
constexpr std::size_t MAX_PIECE = 1u << 30;

}  // namespace

NativeFile NativeFile::open_for_reading(const std::filesystem::path& path) {
    // FILE_SHARE_READ lets others read but not write meanwhile; OPEN_EXISTING fails on a missing
    // file, and a folder fails too, since opening one needs FILE_FLAG_BACKUP_SEMANTICS.
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) file_system_fault("не удалось открыть", path, last_system_error());
    return NativeFile(reinterpret_cast<std::intptr_t>(handle), path);
}

NativeFile NativeFile::create_new(const std::filesystem::path& path, bool /*owner_only: the folder's permissions*/) {
    // Share mode 0 shuts out every other opener while the file is open; CREATE_NEW fails if `path`
    // already exists, so nothing is overwritten.
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) file_system_fault("не удалось создать", path, last_system_error());
    return NativeFile(reinterpret_cast<std::intptr_t>(handle), path);
}

NativeFile::~NativeFile() { close_quietly(); }

void NativeFile::close_quietly() noexcept {
    // Close errors are ignored; INVALID makes a second call, or the destructor after close(), do
    // nothing.
    if (handle_ != INVALID) CloseHandle(handle_of(handle_));
    handle_ = INVALID;
}

std::uint64_t NativeFile::size() const {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle_of(handle_), &size)) file_system_fault("не удалось прочитать сведения о файле", path_, last_system_error());
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::size_t NativeFile::read_some(std::span<std::uint8_t> into) {
    DWORD got = 0;
    // A larger span is read in part and the caller sees the short count; a successful read of 0
    // bytes means end of file.
    const DWORD want = static_cast<DWORD>(std::min(into.size(), MAX_PIECE));
    if (!ReadFile(handle_of(handle_), into.data(), want, &got, nullptr))
        file_system_fault("не удалось прочитать", path_, last_system_error());
    return got;
}

void NativeFile::write_all(std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        DWORD written = 0;
        // Each call writes at most MAX_PIECE bytes: 3 GiB goes in three 1 GiB pieces, and a short
        // write is finished on the next pass.
        const DWORD piece = static_cast<DWORD>(std::min(data.size(), MAX_PIECE));
        if (!WriteFile(handle_of(handle_), data.data(), piece, &written, nullptr))
            file_system_fault("не удалось записать", path_, last_system_error());
        data = data.subspan(written);
    }
}

void NativeFile::force_to_storage() {
    if (!FlushFileBuffers(handle_of(handle_))) file_system_fault("не удалось сохранить на диск", path_, last_system_error());
}

void NativeFile::close() {
    const HANDLE handle = handle_of(handle_);
    // Dropped before CloseHandle so the destructor never closes it again, even when closing fails.
    handle_ = INVALID;
    if (!CloseHandle(handle)) file_system_fault("не удалось закрыть", path_, last_system_error());
}

void move_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    // REPLACE_EXISTING overwrites `to`; WRITE_THROUGH returns only once the move is flushed to
    // disk.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        file_system_fault("не удалось заменить", to, last_system_error());
}

}  // namespace lumivane
