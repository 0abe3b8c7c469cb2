/*
 * Parses arbitrary bytes as JSON and checks that a copy of any parsed value compares equal; the
 * only accepted rejections are an InstallError or a Fault of kind Malformed.
 */
#include <cstdint>
#include <string_view>

#include "base/errors.h"
#include "base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto value = lumivane::read_json(std::string_view(reinterpret_cast<const char*>(data), size));
        const auto copy = value;
        if (!(copy == value)) __builtin_trap();
    } catch (const lumivane::InstallError&) {
    } catch (const lumivane::Fault& fault) {
        if (fault.kind() != lumivane::Fault::Kind::Malformed) __builtin_trap();
    }
    return 0;
}
