/*
 * Runs the partition table check on arbitrary bytes, accepting only an InstallError or a Malformed
 * Fault as a rejection.
 */
#include <cstdint>
#include <span>

#include "base/errors.h"
#include "core/partitions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        lumivane::validate_partitions(std::span(data, size));
    } catch (const lumivane::InstallError&) {
    } catch (const lumivane::Fault& fault) {
        if (fault.kind() != lumivane::Fault::Kind::Malformed) __builtin_trap();
    }
    return 0;
}
