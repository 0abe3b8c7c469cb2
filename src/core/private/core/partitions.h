#pragma once
#include <span>
#include <cstdint>

namespace lumivane {

// Accepts an ESP-IDF partition table image only when it carries a correct MD5 record and its
// rows equal PARTITIONS. Fails with InstallError, or a Malformed fault for a non-ASCII label.
void validate_partitions(std::span<const std::uint8_t> data);

}  // namespace lumivane
