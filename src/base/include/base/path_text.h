#pragma once
// Paths as UTF-8 text and back, alike on every system. A narrow path::string() is not that
// on Windows: MSVC converts through the ANSI code page (losing or refusing letters outside
// it) and MinGW writes UTF-8 but reads a narrow string byte by byte, so neither round-trips
// a user's Cyrillic profile folder.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/details.h"

namespace lumivane {

inline std::string utf8_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A path inside a sentence: «C:\Users\…\file.bin».
inline std::string quoted_path(const std::filesystem::path& path) { return text::quoted(utf8_text(path)); }

inline std::filesystem::path utf8_path(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace lumivane
