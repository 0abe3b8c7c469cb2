#pragma once
// A validated release kit, held in memory.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"

namespace lumivane {

struct Release {
    std::string version;
    // Exactly four (flash offset, bytes) pairs in LAYOUT order.
    std::vector<std::pair<std::uint32_t, Bytes>> images;

    friend bool operator==(const Release&, const Release&) = default;
};

// Validates a kit folder into a Release, or fails with InstallError carrying the message of
// the first fault found. Reads each listed file once; writes nothing.
Release load_release(const std::filesystem::path& folder);

}  // namespace lumivane
