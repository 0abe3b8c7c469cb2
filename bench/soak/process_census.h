#pragma once
// What this process holds right now: open descriptors (files, sockets, ports), threads and
// resident memory.
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace lumivane::soak {

struct Census {
    std::size_t descriptors = 0;
    std::size_t threads = 0;
    std::uint64_t resident_bytes = 0;
};

Census take_census();

// Points this process's temporary folder (what std::filesystem::temp_directory_path gives)
// at `folder`.
void use_temporary_folder(const std::filesystem::path& folder);

}  // namespace lumivane::soak
