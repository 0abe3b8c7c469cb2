#pragma once
// What a failure of the bootloader client means to the user, in Russian: one sentence for
// each kind of failure in each operation of a connection, and the sentences for a chip that
// could not be reached at all. Each says what happened and what to do.
#include <string>

#include "esp/esp_error.h"

namespace lumivane::esp {

// The operations of a connection, as the user knows them.
enum class Step {
    Unknown,
    Connect,
    ChipQuery,
    StubStart,
    FlashAttach,
    BaudChange,
    FlashRead,
    FlashWrite,
    FlashVerify,
    Reset,
};

std::string failure_sentence(EspError::Kind kind, Step step);

// What the chip showed on its console during the resets of a connection that failed.
enum class BootEvidence {
    Nothing,             // not a byte: no power, a charge-only cable, another port
    Unreadable,          // bytes that are no text: noise on the line or another speed
    FirmwareStarted,     // the ROM's boot line says it ran the flash: no download mode
    ReadableText,        // text without the ROM's boot line: the firmware, or another device
    DownloadModeSilent,  // the ROM waits for download but hears nothing: the TX line to the chip
};

std::string connect_failure_sentence(BootEvidence evidence, int attempts);

}  // namespace lumivane::esp
