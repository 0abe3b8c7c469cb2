#pragma once
// File access that reports every problem as a FileSystem fault naming the path.
#include <cstdint>
#include <filesystem>

#include "core/bytes.h"

namespace lumivane {

// The canonical absolute form, links followed; the path must exist.
std::filesystem::path resolve_existing(const std::filesystem::path& path);
std::uint64_t file_size_of(const std::filesystem::path& path);
// Reads a whole file of at most `limit` bytes; a longer file is a fault, and no more than
// limit + 1 bytes are ever held.
Bytes read_file(const std::filesystem::path& path, std::uint64_t limit);
// Writes a whole file; fails if it exists already (nothing is overwritten).
void write_new_file(const std::filesystem::path& path, const Bytes& data);

}  // namespace lumivane
