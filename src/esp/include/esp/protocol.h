#pragma once
// Command and response packets of the ESP32 ROM loader and its flasher stub.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace lumivane::esp {

enum class Op : std::uint8_t {
    FlashBegin = 0x02,
    FlashData = 0x03,
    FlashEnd = 0x04,
    MemBegin = 0x05,
    MemEnd = 0x06,
    MemData = 0x07,
    Sync = 0x08,
    WriteReg = 0x09,
    ReadReg = 0x0A,
    SpiSetParams = 0x0B,
    SpiAttach = 0x0D,
    ReadFlashSlow = 0x0E,
    ChangeBaudrate = 0x0F,
    FlashDeflBegin = 0x10,
    FlashDeflData = 0x11,
    FlashDeflEnd = 0x12,
    SpiFlashMd5 = 0x13,
    GetSecurityInfo = 0x14,
    EraseFlash = 0xD0,
    EraseRegion = 0xD1,
    ReadFlash = 0xD2,
    RunUserCode = 0xD3,
};

std::string op_name(std::uint8_t op);

// The ROM answers with 4 status bytes, the stub with 2; the first one is non-zero on failure
// in both, but the error code sits in the second byte for the ROM and in the first for the stub.
enum class Loader { Rom, Stub };
inline std::size_t status_size(Loader loader) { return loader == Loader::Rom ? 4 : 2; }

inline constexpr std::uint8_t DATA_CHECKSUM_SEED = 0xEF;
std::uint8_t checksum(std::span<const std::uint8_t> payload);

// direction 0, opcode, data length, checksum word, data.
Bytes command_packet(Op op, std::span<const std::uint8_t> data, std::uint32_t checksum_word = 0);
// The data field of MEM_DATA, FLASH_DATA and FLASH_DEFL_DATA: length, sequence, 8 zero bytes, payload.
Bytes data_block(std::span<const std::uint8_t> payload, std::uint32_t sequence);

struct Response {
    std::uint8_t op = 0;
    std::uint32_t value = 0;
    Bytes payload;  // data before the status bytes
    bool failed = false;
    std::uint8_t error = 0;
};

// The response to op in frame, or nothing when the frame is something else (another
// opcode, a request, a bare data frame). A frame that claims to answer op but is malformed
// raises EspError(Protocol) with the lengths found.
std::optional<Response> parse_response(std::span<const std::uint8_t> frame, Op op, Loader loader);
// The loader's side: a response as the ROM (4 status bytes) or the stub (2) sends it.
Bytes response_packet(std::uint8_t op, std::uint32_t value, std::span<const std::uint8_t> payload, std::uint8_t error,
                      Loader loader);

std::string rom_error_text(std::uint8_t code);
std::string stub_error_text(std::uint8_t code);
// "FLASH_BEGIN: ошибка ROM 0x05, неверный формат принятого сообщения".
std::string failure_text(Op op, Loader loader, std::uint8_t code);

void put_u32(Bytes& out, std::uint32_t value);
std::uint32_t get_u32(std::span<const std::uint8_t> bytes, std::size_t offset);
Bytes words(std::initializer_list<std::uint32_t> values);

}  // namespace lumivane::esp
