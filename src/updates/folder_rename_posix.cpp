/*
 * Renames a folder through std::filesystem, reporting a failure in error rather than by exception.
 */
#include "updates/folder_rename.h"

namespace lumivane {

void rename_folder(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error) {
    std::filesystem::rename(from, to, error);
}

}  // namespace lumivane
