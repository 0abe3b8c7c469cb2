#pragma once
// Files that must survive a crash right after they were written. Every failure is a
// file-system Fault carrying the path and the system's own text.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "base/bytes.h"

namespace lumivane {

// Creates `path` exclusively (an existing file is never touched), readable and writable by
// the owner only where the platform has such permissions, writes all bytes, forces them to
// stable storage and closes the file. A file that cannot be written whole is removed.
void write_new_file_durably(const std::filesystem::path& path, std::span<const std::uint8_t> data);

// Text with '\n' line breaks written with the platform's line separator; the file is
// replaced atomically (written beside it, then renamed over it).
void replace_text_file(const std::filesystem::path& path, const std::string& text);

// Whole-file read for checking what was written.
Bytes read_back(const std::filesystem::path& path);

}  // namespace lumivane
