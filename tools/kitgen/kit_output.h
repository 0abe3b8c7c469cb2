#pragma once
// What lumivane-kitgen leaves on disk, all or nothing: DIR/kit, DIR/site and, when asked, a
// flash image. Each is made under a temporary name beside its place and renamed there only
// once all of them are complete; a failure removes whatever the run made, the folders it had
// to create included, so that a second try meets nothing half-made.
#include <filesystem>
#include <optional>

#include "kitgen/kit_builder.h"

namespace lumivane::kitgen {

// Writes DIR/kit, DIR/site and, when given, the flash image (a bare name is a file in the
// current folder); throws std::runtime_error naming the path and the system's reason.
// Nothing is overwritten: an output that exists already is refused before anything is made.
void write_outputs(const Kit& kit, const std::filesystem::path& root,
                   const std::optional<std::filesystem::path>& flash_image);

}  // namespace lumivane::kitgen
