/*
 * Builds and parses the loader's wire packets. A command has the byte 0x00, the opcode, a 16-bit
 * little-endian length, a 32-bit checksum word and the data. A response has 0x01, the opcode, a
 * length, a 32-bit value, a payload and a trailing status: four bytes for the ROM loader and two
 * for the stub. Failure codes are turned into Russian texts for error messages.
 */
#include "esp/protocol.h"

#include <cstdio>

#include "esp/esp_error.h"
#include "base/counts.h"

namespace lumivane::esp {
namespace {

// Example: 10 becomes "0x0A". Four characters and the terminator fit in the 8-byte buffer.
std::string hex8(std::uint8_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", v);
    return text;
}

}  // namespace

std::string op_name(std::uint8_t op) {
    switch (static_cast<Op>(op)) {
    case Op::FlashBegin: return "FLASH_BEGIN";
    case Op::FlashData: return "FLASH_DATA";
    case Op::FlashEnd: return "FLASH_END";
    case Op::MemBegin: return "MEM_BEGIN";
    case Op::MemEnd: return "MEM_END";
    case Op::MemData: return "MEM_DATA";
    case Op::Sync: return "SYNC";
    case Op::WriteReg: return "WRITE_REG";
    case Op::ReadReg: return "READ_REG";
    case Op::SpiSetParams: return "SPI_SET_PARAMS";
    case Op::SpiAttach: return "SPI_ATTACH";
    case Op::ReadFlashSlow: return "READ_FLASH_SLOW";
    case Op::ChangeBaudrate: return "CHANGE_BAUDRATE";
    case Op::FlashDeflBegin: return "FLASH_DEFL_BEGIN";
    case Op::FlashDeflData: return "FLASH_DEFL_DATA";
    case Op::FlashDeflEnd: return "FLASH_DEFL_END";
    case Op::SpiFlashMd5: return "SPI_FLASH_MD5";
    case Op::GetSecurityInfo: return "GET_SECURITY_INFO";
    case Op::EraseFlash: return "ERASE_FLASH";
    case Op::EraseRegion: return "ERASE_REGION";
    case Op::ReadFlash: return "READ_FLASH";
    case Op::RunUserCode: return "RUN_USER_CODE";
    }
    // Opcodes with no case fall through the switch and are shown as a number, such as "команда
    // 0x42".
    return "команда " + hex8(op);
}

std::uint8_t checksum(std::span<const std::uint8_t> payload) {
    // XOR of every byte onto the seed; an empty payload returns the seed itself.
    std::uint8_t sum = DATA_CHECKSUM_SEED;
    for (std::uint8_t b : payload) sum ^= b;
    return sum;
}

void put_u32(Bytes& out, std::uint32_t value) {
    // Little-endian: 0x12345678 appends 78 56 34 12.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The caller must make sure offset + 4 does not exceed the size; nothing here checks the bounds.
std::uint32_t get_u32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return std::uint32_t(bytes[offset]) | std::uint32_t(bytes[offset + 1]) << 8 | std::uint32_t(bytes[offset + 2]) << 16 |
           std::uint32_t(bytes[offset + 3]) << 24;
}

Bytes words(std::initializer_list<std::uint32_t> values) {
    Bytes out;
    for (auto v : values) put_u32(out, v);
    return out;
}

Bytes command_packet(Op op, std::span<const std::uint8_t> data, std::uint32_t checksum_word) {
    // The length field is two bytes, so 65535 bytes is the most a packet can declare.
    if (data.size() > 0xFFFF)
        throw EspError(EspError::Kind::Argument, "данные " + op_name(static_cast<std::uint8_t>(op)) + ": " +
                                                     text::count(data.size(), text::nouns::BYTE) + ", больше предела " + text::grouped(0xFFFF));
    // Example: 16 bytes of data give 00, op, 10, 00, then the four checksum bytes and the data,
    // for an 8-byte header in all.
    Bytes out{0x00, static_cast<std::uint8_t>(op), static_cast<std::uint8_t>(data.size()),
              static_cast<std::uint8_t>(data.size() >> 8)};
    put_u32(out, checksum_word);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes data_block(std::span<const std::uint8_t> payload, std::uint32_t sequence) {
    Bytes out;
    out.reserve(16 + payload.size());
    // A 16-byte header goes before the payload: its size, its sequence number, then two zero
    // words. Example: 1024 bytes with sequence 3 start 00 04 00 00 03 00 00 00.
    put_u32(out, static_cast<std::uint32_t>(payload.size()));
    put_u32(out, sequence);
    put_u32(out, 0);
    put_u32(out, 0);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Builds a response in the layout parse_response accepts.
Bytes response_packet(std::uint8_t op, std::uint32_t value, std::span<const std::uint8_t> payload, std::uint8_t error,
                      Loader loader) {
    Bytes out{0x01, op, 0, 0};
    put_u32(out, value);
    out.insert(out.end(), payload.begin(), payload.end());
    // The stub status is [error, 0]. The ROM status is [failed flag, error, 0, 0].
    if (loader == Loader::Stub) {
        out.insert(out.end(), {error, 0});
    } else {
        out.insert(out.end(), {std::uint8_t(error ? 1 : 0), error, 0, 0});
    }
    // The length is filled in last and counts everything after the 8-byte header, status included.
    // A ROM response with no payload declares 4.
    const std::size_t size = out.size() - 8;
    out[2] = static_cast<std::uint8_t>(size);
    out[3] = static_cast<std::uint8_t>(size >> 8);
    return out;
}

std::optional<Response> parse_response(std::span<const std::uint8_t> frame, Op op, Loader loader) {
    // A frame that is too short, is not a response, or answers another opcode gives nothing rather
    // than an error, so a waiting caller can skip it.
    if (frame.size() < 8 || frame[0] != 0x01 || frame[1] != static_cast<std::uint8_t>(op)) return std::nullopt;
    std::string name = op_name(frame[1]);
    std::size_t declared = frame[2] | std::size_t(frame[3]) << 8;
    std::size_t carried = frame.size() - 8;
    // A frame that does answer op but whose length field disagrees with its size is a protocol
    // error and is thrown.
    if (declared != carried)
        throw EspError(EspError::Kind::Protocol, "ответ на " + name + ": объявлено данных " +
                                                     text::count(declared, text::nouns::BYTE) + ", пришло " +
                                                     text::count(carried, text::nouns::BYTE));
    std::size_t status = status_size(loader);
    if (carried < status)
        throw EspError(EspError::Kind::Protocol, "ответ на " + name + ": данных " + text::count(carried, text::nouns::BYTE) +
                                                     ", а одно только состояние " + (loader == Loader::Rom ? "ROM" : "stub") +
                                                     " занимает " + text::count(status, text::nouns::BYTE));
    Response r;
    r.op = frame[1];
    r.value = get_u32(frame, 4);
    // The payload is what lies between the 8-byte header and the status at the end.
    r.payload.assign(frame.begin() + 8, frame.end() - static_cast<std::ptrdiff_t>(status));
    std::span<const std::uint8_t> tail = frame.subspan(frame.size() - status);
    r.failed = tail[0] != 0;
    // For the ROM the code is the second status byte: 01 05 00 00 gives failed with code 5. For
    // the stub the first byte is both the flag and the code.
    if (r.failed) r.error = loader == Loader::Rom ? tail[1] : tail[0];
    return r;
}

// Codes without a case, 0x10 to 0x63 for example, get the generic text.
std::string rom_error_text(std::uint8_t code) {
    switch (code) {
    case 0x00: return "неопределённая ошибка";
    case 0x01: return "неверный входной параметр";
    case 0x02: return "нет памяти";
    case 0x03: return "не удалось отправить сообщение";
    case 0x04: return "не удалось принять сообщение";
    case 0x05: return "неверный формат принятого сообщения";
    case 0x06: return "сообщение принято, но операция не удалась";
    case 0x07: return "ошибка контрольной суммы";
    case 0x08: return "ошибка записи flash";
    case 0x09: return "ошибка чтения flash";
    case 0x0A: return "неверная длина чтения flash";
    case 0x0B: return "ошибка распаковки";
    case 0x0C: return "не совпала Adler-32 распакованных данных";
    case 0x0D: return "неверный параметр распаковки";
    case 0x0E: return "неверный размер кода для RAM";
    case 0x0F: return "неверный адрес кода для RAM";
    case 0x64: return "неверный параметр";
    case 0x65: return "неверный формат";
    case 0x66: return "слишком длинное описание";
    case 0x67: return "неверная кодировка";
    case 0x69: return "недостаточно места";
    default: return "неизвестная ошибка";
    }
}

std::string stub_error_text(std::uint8_t code) {
    switch (code) {
    case 0xC0: return "неверная длина данных";
    case 0xC1: return "неверная контрольная сумма данных";
    case 0xC2: return "неверный размер блока";
    case 0xC3: return "неверная команда";
    case 0xC4: return "операция SPI flash не удалась";
    case 0xC5: return "не удалось снять защиту SPI flash";
    case 0xC6: return "запись flash не начата";
    case 0xC7: return "ошибка распаковки";
    case 0xC8: return "недостаточно данных";
    case 0xC9: return "слишком много данных";
    case 0xFF: return "команда не поддерживается";
    case 0x32: return "адрес стирания не кратен 4 КиБ";
    case 0x33: return "размер стирания не кратен 4 КиБ";
    case 0x34: return "не удалось снять защиту flash";
    case 0x35: return "не удалось стереть flash";
    default: return "неизвестная ошибка";
    }
}

// Example: FlashData, Rom, 0x07 gives "FLASH_DATA: ошибка ROM 0x07, ошибка контрольной суммы".
std::string failure_text(Op op, Loader loader, std::uint8_t code) {
    bool rom = loader == Loader::Rom;
    return op_name(static_cast<std::uint8_t>(op)) + ": ошибка " + (rom ? "ROM" : "stub") + " " + hex8(code) + ", " +
           (rom ? rom_error_text(code) : stub_error_text(code));
}

}  // namespace lumivane::esp
