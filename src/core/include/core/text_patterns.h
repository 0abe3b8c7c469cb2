#pragma once
// Whole-text matchers for the few fixed patterns the kit uses, written by hand so that a
// long input costs linear time and no recursion.
#include <string_view>

namespace lumivane {

// [A-Za-z0-9_.-]+
bool is_safe_file_name(std::string_view text);
// \d+\.\d+\.\d+(?:-[0-9A-Za-z.-]+)?(?:\+[0-9A-Za-z.-]+)?  (ASCII digits only)
bool is_release_version(std::string_view text);
// [a-f0-9]{64}
bool is_lower_hex_sha256(std::string_view text);

}  // namespace lumivane
