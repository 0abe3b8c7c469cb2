// Reading, writing and verifying flash through a loader connection.
#include <cctype>
#include <cstdio>

#include "esp/deflate.h"
#include "base/digest.h"
#include "esp/esp_error.h"
#include "esp/loader_session.h"
#include "esp/log_texts.h"
#include "esp/timeouts.h"
#include "base/counts.h"
#include "base/details.h"

namespace lumivane::esp {
namespace {

constexpr std::uint32_t ROM_READ_CHUNK = 64;
constexpr std::uint32_t SECTOR = 0x1000;
constexpr std::uint64_t FLASH_LIMIT = 16u << 20;  // what the loaders can address

std::string hex32(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

void check_range(std::uint32_t offset, std::uint64_t length, const char* what) {
    if (offset + length > FLASH_LIMIT)
        throw EspError(EspError::Kind::Argument, std::string(what) + " по адресу " + hex32(offset) + ", длина " +
                                                     text::count(length, text::nouns::BYTE) +
                                                     ": выходит за 16 МБ, доступные в режиме прошивки");
}

void check_settings(const FlashSettings& s) {
    static const char* modes[] = {"qio", "qout", "dio", "dout", "keep"};
    static const char* sizes[] = {"1MB", "2MB", "4MB", "8MB", "16MB", "keep", "detect"};
    static const char* freqs[] = {"80m", "40m", "26m", "20m", "keep"};
    auto known = [](const std::string& v, auto& list) {
        for (const char* k : list)
            if (v == k) return true;
        return false;
    };
    if (!known(s.mode, modes)) throw EspError(EspError::Kind::Argument, "неизвестный режим flash " + text::quoted(s.mode));
    if (!known(s.size, sizes)) throw EspError(EspError::Kind::Argument, "неизвестный размер flash " + text::quoted(s.size));
    if (!known(s.frequency, freqs))
        throw EspError(EspError::Kind::Argument, "неизвестная частота flash " + text::quoted(s.frequency));
}

}  // namespace

Bytes LoaderConnection::read_flash(std::uint32_t offset, std::uint32_t length) {
    session_->live_link();
    check_range(offset, length, "чтение");
    if (length == 0) return {};
    auto started = Clock::now();
    session_->logger->stage("Чтение flash с адреса " + hex32(offset) + ": " + text::count(length, text::nouns::BYTE) + "…");
    Bytes data = session_->loader == Loader::Stub ? read_flash_stub(offset, length) : read_flash_rom(offset, length);
    session_->logger->message(transfer_summary("Чтение flash завершено", length, Clock::now() - started));
    return data;
}

// The stub streams bare frames of READ_PACKET bytes, up to the session's window ahead of the
// acknowledgements, then the MD5 of all it sent. Every packet is acknowledged with the
// running total as it arrives: the stub takes one acknowledgement per packet it sends, and
// only the latest counts.
Bytes LoaderConnection::read_flash_stub(std::uint32_t offset, std::uint32_t length) {
    LoaderSession& s = *session_;
    Link& link = s.live_link();
    link.command(Op::ReadFlash, words({offset, length, READ_PACKET, s.read_window}), s.loader, timeouts::COMMAND);
    Bytes data;
    data.reserve(length);
    auto packet_timeout = timeouts::READ_FLASH_PACKET + timeouts::wire(READ_PACKET * 2, s.port->baud_rate());
    auto where = [&] { return "чтение flash с адреса " + hex32(offset) + ", получено " +
                              text::count(data.size(), text::nouns::BYTE) + " из " + text::grouped(length); };
    while (data.size() < length) {
        auto frame = link.receive_frame(Clock::now() + packet_timeout);
        if (!frame)
            throw EspError(EspError::Kind::Timeout, where() + ": нет данных за " +
                                                        text::in_milliseconds(packet_timeout) + link.noise_note());
        std::size_t left = length - data.size();
        if (frame->size() > left)
            throw EspError(EspError::Kind::Integrity, where() + ": пакет длиной " + text::count(frame->size(), text::nouns::BYTE) +
                                                          ", а осталось получить " + text::count(left, text::nouns::BYTE));
        if (frame->size() < READ_PACKET && frame->size() < left)
            throw EspError(EspError::Kind::Integrity, where() + ": до конца данных пришёл короткий пакет длиной " +
                                                          text::count(frame->size(), text::nouns::BYTE));
        data.insert(data.end(), frame->begin(), frame->end());
        link.send_frame(words({static_cast<std::uint32_t>(data.size())}));
        s.logger->progress(data.size(), length);
    }
    auto digest = link.receive_frame(Clock::now() + packet_timeout);
    if (!digest)
        throw EspError(EspError::Kind::Timeout, "чтение flash с адреса " + hex32(offset) + ": нет MD5 после данных за " +
                                                    text::in_milliseconds(packet_timeout));
    if (digest->size() != 16)
        throw EspError(EspError::Kind::Integrity, "чтение flash с адреса " + hex32(offset) + ": MD5 после данных длиной " +
                                                      text::count(digest->size(), text::nouns::BYTE) + " вместо 16");
    Md5 local = md5(data);
    if (!std::equal(local.begin(), local.end(), digest->begin()))
        throw EspError(EspError::Kind::Integrity, "чтение flash с адреса " + hex32(offset) + ", " +
                                                      text::count(length, text::nouns::BYTE) + ": MD5 принятых данных " +
                                                      to_hex(local) + ", у stub " + to_hex(*digest));
    return data;
}

Bytes LoaderConnection::read_flash_rom(std::uint32_t offset, std::uint32_t length) {
    LoaderSession& s = *session_;
    Link& link = s.live_link();
    Bytes data;
    data.reserve(length);
    while (data.size() < length) {
        std::uint32_t at = offset + static_cast<std::uint32_t>(data.size());
        std::uint32_t n = std::min<std::uint32_t>(ROM_READ_CHUNK, length - static_cast<std::uint32_t>(data.size()));
        Response r = link.command(Op::ReadFlashSlow, words({at, n}), s.loader, timeouts::COMMAND);
        if (r.payload.size() < n)
            throw EspError(EspError::Kind::Protocol, "READ_FLASH_SLOW по адресу " + hex32(at) + ": получено " +
                                                         text::count(r.payload.size(), text::nouns::BYTE) + " вместо " +
                                                         text::grouped(n));
        data.insert(data.end(), r.payload.begin(), r.payload.begin() + n);
        s.logger->progress(data.size(), length);
    }
    return data;
}

void LoaderConnection::write_images(std::span<const FlashImage> images, const FlashSettings& settings) {
    session_->live_link();
    check_settings(settings);
    for (const FlashImage& image : images) {
        check_range(image.offset, image.data.size(), "запись");
        // Erasing works on whole sectors, so a write that starts inside one would wipe the
        // bytes before it.
        if (image.offset % SECTOR != 0)
            throw EspError(EspError::Kind::Argument, "запись по адресу " + hex32(image.offset) + " не с начала сектора 4 КиБ");
    }
    auto started = Clock::now();
    std::uint64_t total = 0;
    session_->flash_written = true;
    for (std::size_t i = 0; i < images.size(); ++i) {
        write_image(images[i], i, images.size());
        total += images[i].data.size();
    }
    // Each image's progress runs from 0 to 100 %: the label says which image it is.
    session_->logger->progress_label({});
    session_->logger->message(transfer_summary("Запись flash завершена", total, Clock::now() - started));
}

void LoaderConnection::write_image(const FlashImage& image, std::size_t index, std::size_t count) {
    LoaderSession& s = *session_;
    Link& link = s.live_link();
    Logger& log = *s.logger;
    bool stub = s.loader == Loader::Stub;
    // Flash is programmed in 4-byte words. The padding lands in the sector the loader has
    // just erased, where those bytes are 0xFF already, so the flash ends up holding exactly
    // the image followed by what erasing left.
    Bytes padded(image.data.begin(), image.data.end());
    padded.resize((padded.size() + 3) / 4 * 4, 0xFF);
    auto size = static_cast<std::uint32_t>(padded.size());
    Bytes compressed = zlib_compress(padded);
    auto started = Clock::now();
    std::uint32_t block = stub ? 0x4000 : 0x400;
    auto blocks = static_cast<std::uint32_t>((compressed.size() + block - 1) / block);
    // The stub erases as it goes and wants the exact size; the ROM erases the whole range up
    // front, in whole write blocks, before it answers.
    std::uint32_t announced = stub ? size : (size + block - 1) / block * block;
    const std::string which = std::to_string(index + 1) + " из " + std::to_string(count);
    log.stage("Запись образа " + which + " по адресу " + hex32(image.offset) + "…");
    log.progress_label("Образ " + which);
    log.detail("Размер образа: " + text::count(image.data.size(), text::nouns::BYTE) + ", после сжатия: " +
               text::count(compressed.size(), text::nouns::BYTE));
    // What each block inflates to is what the loader erases and writes for it.
    std::vector<std::uint64_t> inflated = inflated_block_sizes(compressed, block);
    if (inflated.size() != blocks)
        throw EspError(EspError::Kind::Argument, "сжатый образ по адресу " + hex32(image.offset) + ": блоков для передачи " +
                                                     text::grouped(blocks) + ", а при распаковке " +
                                                     text::grouped(inflated.size()));
    auto begin_timeout = stub ? timeouts::COMMAND : timeouts::erase(announced);
    link.command(Op::FlashDeflBegin, words({announced, blocks, block, image.offset}), s.loader, begin_timeout);
    std::uint32_t baud = s.port->baud_rate();
    std::uint64_t done = 0;
    for (std::uint32_t seq = 0; seq < blocks; ++seq) {
        std::size_t start = std::size_t(seq) * block;
        std::size_t n = std::min<std::size_t>(block, compressed.size() - start);
        std::span<const std::uint8_t> payload(compressed.data() + start, n);
        // The ROM writes a block before it answers. The stub answers at once and writes while
        // the next block arrives, so its answer to a block waits for the one before.
        std::chrono::milliseconds work = !stub      ? timeouts::rom_block_write(inflated[seq])
                                         : seq == 0 ? timeouts::COMMAND
                                                    : timeouts::stub_block_write(inflated[seq - 1]);
        link.command(Op::FlashDeflData, data_block(payload, seq), s.loader, work + timeouts::wire(n + 64, baud),
                     checksum(payload));
        done += inflated[seq];
        log.progress(std::min<std::uint64_t>(done, size), size);
    }
    if (stub) {
        // Its answer comes only once the last block is in flash; 1 keeps the stub running.
        link.command(Op::FlashDeflEnd, words({1}), s.loader, timeouts::stub_block_write(inflated.back()));
    }
    log.detail(transfer_summary("Образ " + std::to_string(index + 1) + " из " + std::to_string(count) + " записан по адресу " +
                                    hex32(image.offset),
                                image.data.size(), Clock::now() - started));
}

void LoaderConnection::verify_images(std::span<const FlashImage> images, const FlashSettings& settings) {
    LoaderSession& s = *session_;
    Link& link = s.live_link();
    check_settings(settings);
    s.logger->stage("Проверка записанного (MD5)…");
    auto started = Clock::now();
    std::uint64_t total = 0;
    for (const FlashImage& image : images) {
        check_range(image.offset, image.data.size(), "проверка");
        auto length = static_cast<std::uint32_t>(image.data.size());
        Response r = link.command(Op::SpiFlashMd5, words({image.offset, length, 0, 0}), s.loader, timeouts::md5(length));
        std::string device_md5;
        if (s.loader == Loader::Stub) {
            if (r.payload.size() != 16)
                throw EspError(EspError::Kind::Protocol, "ответ stub на SPI_FLASH_MD5 длиной " +
                                                             text::count(r.payload.size(), text::nouns::BYTE) + " вместо 16");
            device_md5 = to_hex(r.payload);
        } else {
            if (r.payload.size() != 32)
                throw EspError(EspError::Kind::Protocol, "ответ ROM на SPI_FLASH_MD5 длиной " +
                                                             text::count(r.payload.size(), text::nouns::CHARACTER) + " вместо 32");
            for (auto c : r.payload) device_md5.push_back(static_cast<char>(std::tolower(c)));
        }
        std::string expected = to_hex(md5(image.data));
        if (device_md5 != expected)
            throw EspError(EspError::Kind::Integrity, "flash по адресу " + hex32(image.offset) + ", " +
                                                          text::count(length, text::nouns::BYTE) + ": MD5 на модуле " +
                                                          device_md5 + ", у образа " + expected);
        s.logger->detail("MD5 совпадает: адрес " + hex32(image.offset) + ", " + text::count(length, text::nouns::BYTE));
        total += length;
    }
    s.logger->message(transfer_summary("Проверка flash завершена, MD5 совпадает", total, Clock::now() - started));
}

}  // namespace lumivane::esp
