#pragma once
// File access that reports every problem as a file-system Fault naming the path, with the
// system's own text. Paths reach the system whole (wide on Windows), never as narrow text.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

#include "base/bytes.h"

namespace lumivane {

// The canonical absolute form, links followed; the path must exist.
std::filesystem::path resolve_existing(const std::filesystem::path& path);
std::uint64_t file_size_of(const std::filesystem::path& path);
// Reads a whole file of at most `limit` bytes; a longer file is a fault, and no more than
// limit + 1 bytes are ever held.
Bytes read_file(const std::filesystem::path& path, std::uint64_t limit);

struct NewFileOptions {
    bool owner_only = false;  // readable by the owner only where the system has such permissions
    bool durable = false;     // on stable storage before the call returns
};
// Writes a whole file; fails if anything exists under the name (nothing is overwritten).
// A file that cannot be written whole is removed: nothing half-written stays behind.
void write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> data, NewFileOptions options = {});

// Throws the file-system Fault "{what} '{path}': {the system's text}".
[[noreturn]] void file_system_fault(std::string_view what, const std::filesystem::path& path, const std::error_code& error);

}  // namespace lumivane
