#pragma once
// The one rename that publishes a download: a folder renamed within its parent, never over
// an existing name.
#include <filesystem>
#include <system_error>

namespace lumivane {

// Windows: a virus scanner or the search indexer may still hold the new folder or a file in
// it for a moment, and the rename then fails with a sharing violation (or "access denied",
// as Windows reports a held file inside a folder). That one rename is tried again after a
// short pause, a few times within about a second and a half, before its failure counts.
// This is the system's way of telling "busy for a moment", not a retried operation.
// Elsewhere a plain rename.
void rename_folder(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error);

}  // namespace lumivane
