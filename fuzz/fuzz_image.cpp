/*
 * Feeds arbitrary bytes to the ESP image parser and to the header and descriptor checks, each in
 * its own try block so that one rejection does not skip the others. Each accepts only its own
 * error types as a rejection.
 */
#include <cstdint>
#include <span>
#include <string>

#include "base/errors.h"
#include "core/image_checks.h"
#include "esp/image_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span bytes(data, size);
    try {
        const auto image = lumivane::esp::parse_image(bytes);
        // A parsed image must place its end and checksum within the input.
        if (image.end > size || image.checksum_offset >= size) __builtin_trap();
    } catch (const lumivane::esp::ImageFormatError&) {
    }
    try {
        lumivane::validate_header(bytes, "firmware.bin");
    } catch (const lumivane::InstallError&) {
    }
    try {
        lumivane::validate_descriptor(bytes, "1.2.3");
    } catch (const lumivane::InstallError&) {
    } catch (const lumivane::Fault&) {
    }
    return 0;
}
