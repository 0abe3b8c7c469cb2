#pragma once
// A file opened through the system's own calls (wide paths on Windows), closed on every
// path. Every failure is a file-system Fault naming what failed, the path and the system's
// text. The calls live in native_file_posix.cpp and native_file_win.cpp.
#include <cstdint>
#include <filesystem>
#include <span>

namespace lumivane {

class NativeFile {
public:
    static NativeFile open_for_reading(const std::filesystem::path& path);
    // Creates the file for writing; fails when anything exists under the name, so nothing is
    // ever overwritten. With owner_only, only the owner may read it where the system has such
    // permissions (on Windows the file inherits the per-user folder's).
    static NativeFile create_new(const std::filesystem::path& path, bool owner_only);

    ~NativeFile();
    NativeFile(NativeFile&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
        other.handle_ = INVALID;
    }
    NativeFile(const NativeFile&) = delete;
    NativeFile& operator=(const NativeFile&) = delete;
    NativeFile& operator=(NativeFile&&) = delete;

    std::uint64_t size() const;
    // Reads what is there, at most into.size() bytes; 0 only at the end of the file.
    std::size_t read_some(std::span<std::uint8_t> into);
    void write_all(std::span<const std::uint8_t> data);
    // Returns once the written bytes are on stable storage.
    void force_to_storage();
    // Closes the file and reports a failure to do so.
    void close();
    // Closes the file, ignoring any failure: for a file being given up.
    void close_quietly() noexcept;

private:
    static constexpr std::intptr_t INVALID = -1;
    NativeFile(std::intptr_t handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
    std::intptr_t handle_;
    std::filesystem::path path_;
};

// Renames `from` to `to` in one step, replacing a file that exists under `to`.
void move_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace lumivane
