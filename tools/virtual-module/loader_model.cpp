/*
 * Acts as the ESP32 serial loader on the chip side. on_frame checks a decoded command frame and
 * handle dispatches it; replies go out through LoaderHost with the ROM's or the stub's error codes
 * and packet format, depending on loader_. The model starts as the ROM, and a MEM_END whose
 * uploaded segments match the pinned stub switches it to the stub; reset goes back to the ROM and
 * drops all transfer state. A flash write keeps a FlashWrite from BEGIN through DATA to END, and a
 * READ_FLASH keeps a ReadStream whose acknowledgements arrive byte by byte through on_read_byte.
 * The flash time FlashMemory adds up is passed to host_.occupy before each reply.
 */
#include "virtual-module/loader_model.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>

#include "base/digest.h"
#include "esp/slip.h"
#include "esp/stub.h"

namespace lumivane::virtual_module {
namespace {

using esp::get_u32;
using esp::Op;

// ROM error codes.
constexpr std::uint8_t ROM_INVALID_PARAMETER = 0x01, ROM_INVALID_FORMAT = 0x05, ROM_FAILED = 0x06,
                       ROM_CHECKSUM = 0x07, ROM_DEFLATE = 0x0B;
// Stub error codes.
constexpr std::uint8_t STUB_BAD_LENGTH = 0xC0, STUB_BAD_CHECKSUM = 0xC1, STUB_BAD_BLOCKSIZE = 0xC2,
                       STUB_SPI_FAILED = 0xC4, STUB_NOT_IN_FLASH_MODE = 0xC6, STUB_INFLATE = 0xC7,
                       STUB_NOT_ENOUGH = 0xC8, STUB_TOO_MUCH = 0xC9, STUB_NOT_IMPLEMENTED = 0xFF;
// The value the ROM puts in each SYNC reply; the stub sends 0 instead.
constexpr std::uint32_t ROM_SYNC_VALUE = 0x20120707;
// The largest DATA block the stub accepts, checked both at FLASH_BEGIN and for each block.
constexpr std::uint32_t STUB_MAX_BLOCK = 0x4000;
// The largest READ_FLASH packet the stub accepts.
constexpr std::uint32_t STUB_MAX_READ_PACKET = 0x1000;

std::string hex32(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

}  // namespace

// Owns one zlib inflate stream for a compressed write. done marks the end of the deflate stream;
// any input after it is an error.
struct LoaderModel::Inflater {
    z_stream stream{};
    bool done = false;
    Inflater() { inflateInit(&stream); }
    ~Inflater() { inflateEnd(&stream); }
};

LoaderModel::LoaderModel(ChipRegisters& registers, FlashMemory& flash, LoaderHost& host)
    : registers_(registers), flash_(flash), host_(host) {}

LoaderModel::~LoaderModel() = default;

// Also clears the pending transfer flag. read_streams_abandoned_ and most_read_in_flight_ are left
// unchanged.
void LoaderModel::reset() {
    loader_ = esp::Loader::Rom;
    segments_.clear();
    write_ = FlashWrite{};
    inflater_.reset();
    read_ = ReadStream{};
    set_params_size_ = 0;
    transfer_command_ = false;
}

void LoaderModel::reply(std::uint8_t op, std::uint32_t value, const Bytes& payload, std::uint8_t error) {
    // Hands over the flash time owed so far first, so the reply leaves only after that work.
    // loader_ selects the ROM or stub response format.
    host_.occupy(flash_.take_work());
    host_.send_frame(esp::response_packet(op, value, payload, error, loader_));
}

void LoaderModel::on_frame(const Bytes& frame) {
    // A command frame needs a direction byte of 0 and the 8-byte header; anything else is logged
    // and gets no answer.
    if (frame.size() < 8 || frame[0] != 0x00) {
        host_.log("ignored a frame of " + std::to_string(frame.size()) + " bytes that is no command");
        return;
    }
    std::uint8_t op = frame[1];
    // transfer_command_ is set before the length check, so it also reflects a command that is
    // refused below.
    switch (static_cast<Op>(op)) {
    case Op::ReadFlash: case Op::ReadFlashSlow: case Op::EraseFlash: case Op::EraseRegion:
    case Op::FlashBegin: case Op::FlashData: case Op::FlashEnd:
    case Op::FlashDeflBegin: case Op::FlashDeflData: case Op::FlashDeflEnd:
        transfer_command_ = true;
        break;
    default: transfer_command_ = false;
    }
    // The declared length is little-endian in bytes 2-3: 0x10 0x00 declares 16, and a frame
    // carrying 15 data bytes is refused with a length error.
    std::size_t size = frame[2] | std::size_t(frame[3]) << 8;
    Bytes data(frame.begin() + 8, frame.end());
    if (size != data.size()) {
        host_.log(esp::op_name(op) + " declares " + std::to_string(size) + " data bytes but carries " + std::to_string(data.size()));
        reply(op, 0, {}, error_code(ROM_INVALID_FORMAT, STUB_BAD_LENGTH));
        return;
    }
    // Bytes 4-7 are the checksum word; only the DATA commands use it.
    handle(op, get_u32(frame, 4), data);
}

void LoaderModel::handle(std::uint8_t op, std::uint32_t checksum_word, const Bytes& data) {
    bool stub = stub_running();
    // needs logs and answers a length error whenever the data size is not n, so each case below
    // can check its size in one line.
    auto needs = [&](std::size_t n) {
        if (data.size() == n) return true;
        host_.log(esp::op_name(op) + " with " + std::to_string(data.size()) + " data bytes instead of " + std::to_string(n));
        reply(op, 0, {}, error_code(ROM_INVALID_FORMAT, STUB_BAD_LENGTH));
        return false;
    };
    // only_stub replies with the ROM's plain invalid-format code and logs nothing.
    auto only_stub = [&] {
        if (stub) return true;
        reply(op, 0, {}, ROM_INVALID_FORMAT);  // the ROM's answer to a command it does not know
        return false;
    };
    switch (static_cast<Op>(op)) {
    case Op::Sync: sync(op, data); return;
    case Op::ReadReg:
        if (needs(4)) reply(op, registers_.read(get_u32(data, 0)), {});
        return;
    case Op::WriteReg:
        // The stub takes several 16-byte groups (address, value, mask and an unread fourth word)
        // in one command, the ROM exactly one. A wrong size goes through needs(16), which logs and
        // answers the error.
        if (data.empty() || data.size() % 16 != 0 || (!stub && data.size() != 16)) {
            needs(16);
            return;
        }
        // Writes are applied in order, so a group that sets SPI_CMD's user bit runs the SPI
        // command on the registers written before it.
        for (std::size_t i = 0; i < data.size(); i += 16) registers_.write(get_u32(data, i), get_u32(data, i + 4), get_u32(data, i + 8));
        reply(op, 0, {});
        return;
    case Op::SpiAttach:
        // The ESP32 ROM takes a second "legacy" word; the stub refuses it.
        if (needs(stub ? 4 : 8)) {
            // Only the first word, the pin choice, is used; the ROM's second word is checked only
            // through the data size.
            registers_.attach_flash(get_u32(data, 0));
            reply(op, 0, {});
        }
        return;
    case Op::SpiSetParams:
        if (needs(24)) {
            // Only the second of the six words is kept.
            set_params_size_ = get_u32(data, 4);
            reply(op, 0, {});
        }
        return;
    case Op::ChangeBaudrate:
        if (needs(8)) change_baudrate(op, data);
        return;
    case Op::MemBegin: mem_begin(op, data); return;
    case Op::MemData: mem_data(op, checksum_word, data); return;
    case Op::MemEnd: mem_end(op, data); return;
    case Op::FlashBegin: flash_begin(op, data, false); return;
    case Op::FlashData: flash_data(op, checksum_word, data, false); return;
    case Op::FlashEnd: flash_end(op, data, false); return;
    case Op::FlashDeflBegin: flash_begin(op, data, true); return;
    case Op::FlashDeflData: flash_data(op, checksum_word, data, true); return;
    case Op::FlashDeflEnd: flash_end(op, data, true); return;
    case Op::SpiFlashMd5: flash_md5(op, data); return;
    case Op::ReadFlashSlow:
        // Only the ROM has this command; the stub answers not-implemented.
        if (stub)
            reply(op, 0, {}, STUB_NOT_IMPLEMENTED);
        else
            read_flash_slow(op, data);
        return;
    case Op::ReadFlash:
        if (only_stub()) read_flash(op, data);
        return;
    case Op::EraseFlash:
        if (only_stub()) {
            // Goes through erase_range, so the flash is erased in 64 KiB blocks where they fit,
            // and the time is charged to the reply.
            flash_.erase_range(0, flash_.size());
            reply(op, 0, {});
        }
        return;
    case Op::EraseRegion:
        if (only_stub()) erase_region(op, data);
        return;
    case Op::RunUserCode:
        // The host gets no reply.
        if (only_stub()) host_.run_application();  // no answer: the application starts
        return;
    // GET_SECURITY_INFO shares the path of unknown ops: it is logged and answered not-implemented.
    case Op::GetSecurityInfo:
    default:
        host_.log("unsupported command " + esp::op_name(op));
        reply(op, 0, {}, error_code(ROM_INVALID_FORMAT, STUB_NOT_IMPLEMENTED));
        return;
    }
}

void LoaderModel::sync(std::uint8_t op, const Bytes& data) {
    // The expected payload is 36 bytes: ROM_SYNC_VALUE little-endian, followed by 32 bytes of
    // 0x55. Anything else is dropped without a reply.
    Bytes expected{0x07, 0x07, 0x12, 0x20};
    expected.insert(expected.end(), 32, 0x55);
    if (data != expected) {
        host_.log("SYNC with a wrong pattern ignored");
        return;
    }
    // Both loaders answer eight times; the stub with value 0, which is how a host can tell
    // that it is still running.
    for (int i = 0; i < 8; ++i) reply(op, stub_running() ? 0 : ROM_SYNC_VALUE, {});
}

// The ROM takes the new rate and 0; the stub takes the new rate and the one in use, and
// derives its new UART divider from the current divider and those two.
void LoaderModel::change_baudrate(std::uint8_t op, const Bytes& data) {
    std::uint32_t baud = get_u32(data, 0), current = get_u32(data, 4);
    if (!stub_running()) {
        // The ROM accepts only 0 as the second word and refuses anything else without switching
        // rate.
        if (current != 0) {
            host_.log("CHANGE_BAUDRATE to the ROM with " + std::to_string(current) + " instead of 0 as its second word");
            reply(op, 0, {}, ROM_INVALID_PARAMETER);
            return;
        }
        // The ROM's reply goes out at the old rate, before switch_uart.
        reply(op, 0, {});
        host_.log("UART to " + std::to_string(baud) + " baud");
        host_.switch_uart(baud);
        return;
    }
    // The stub answers first and reprograms its UART afterwards, so a wrong current rate
    // shows only as a UART at another rate than the host's (none at all for 0).
    reply(op, 0, {});
    std::uint32_t actual = registers_.uart_baud();
    // Scaling by actual/current gives baud * actual / current: asking for 921600 and naming 115200
    // while the UART runs at 115200 gives 921600, but naming 230400 gives 460800. The product is
    // computed in 64 bits.
    std::uint32_t result = current == 0 ? 0 : static_cast<std::uint32_t>(std::uint64_t(baud) * actual / current);
    if (current != actual)
        host_.log("CHANGE_BAUDRATE names " + std::to_string(current) + " as the current rate, but the UART runs at " +
                  std::to_string(actual));
    host_.log("UART to " + std::to_string(result) + " baud");
    host_.switch_uart(result);
}

// Each MEM_BEGIN opens a new segment. The words read are size, block size and address; the second
// word is not read.
void LoaderModel::mem_begin(std::uint8_t op, const Bytes& data) {
    if (data.size() != 16) {
        reply(op, 0, {}, error_code(ROM_INVALID_FORMAT, STUB_BAD_LENGTH));
        return;
    }
    Segment s;
    s.size = get_u32(data, 0);
    s.block = get_u32(data, 8);
    s.address = get_u32(data, 12);
    // A segment over 0x80000 bytes is refused and not recorded.
    if (s.size > 0x80000) {
        reply(op, 0, {}, error_code(0x0E, STUB_BAD_LENGTH));  // invalid RAM binary size
        return;
    }
    segments_.push_back(std::move(s));
    reply(op, 0, {});
}

void LoaderModel::mem_data(std::uint8_t op, std::uint32_t checksum_word, const Bytes& data) {
    // The first header word must equal the payload length, and a MEM_BEGIN must have opened a
    // segment.
    if (data.size() < 16 || get_u32(data, 0) != data.size() - 16 || segments_.empty()) {
        reply(op, 0, {}, error_code(ROM_INVALID_FORMAT, STUB_BAD_LENGTH));
        return;
    }
    std::span<const std::uint8_t> payload(data.data() + 16, data.size() - 16);
    // Only the low byte of the checksum word is compared.
    if (esp::checksum(payload) != (checksum_word & 0xFF)) {
        reply(op, 0, {}, error_code(ROM_CHECKSUM, STUB_BAD_CHECKSUM));
        return;
    }
    Segment& s = segments_.back();
    // Blocks go only to the latest segment, in sequence, and may not exceed its declared size. A
    // refused block leaves the sequence unchanged, so the host can send it again.
    if (get_u32(data, 4) != s.next_sequence || s.data.size() + payload.size() > s.size) {
        reply(op, 0, {}, error_code(ROM_INVALID_PARAMETER, STUB_BAD_LENGTH));
        return;
    }
    ++s.next_sequence;
    s.data.insert(s.data.end(), payload.begin(), payload.end());
    reply(op, 0, {});
}

void LoaderModel::mem_end(std::uint8_t op, const Bytes& data) {
    if (data.size() != 8) {
        reply(op, 0, {}, error_code(ROM_INVALID_FORMAT, STUB_BAD_LENGTH));
        return;
    }
    std::uint32_t stay = get_u32(data, 0), entry = get_u32(data, 4);
    // A nonzero first word, or a stub already running, gets only the plain reply, and the uploaded
    // segments are kept.
    if (stay != 0 || stub_running()) {
        reply(op, 0, {});
        return;
    }
    // The reply is sent before the uploaded code is checked, through its own host call.
    host_.send_mem_end_reply(esp::response_packet(op, 0, {}, 0, loader_));
    // The chip now runs whatever was uploaded. Only the pinned stub is known to work.
    const esp::FlasherStub& stub = esp::pinned_stub();
    // A segment matches only when its address, contents and declared size all equal the stub's. A
    // segment sent in several blocks matches once all of them have arrived.
    auto holds = [&](std::uint32_t address, const Bytes& bytes) {
        return std::any_of(segments_.begin(), segments_.end(),
                           [&](const Segment& s) { return s.address == address && s.data == bytes && s.size == bytes.size(); });
    };
    std::string why;
    if (entry != stub.entry)
        why = "entry " + hex32(entry) + " is not the stub's " + hex32(stub.entry);
    else if (!holds(stub.text_start, stub.text))
        why = "the text at " + hex32(stub.text_start) + " is not the stub's";
    else if (!holds(stub.data_start, stub.data))
        why = "the data at " + hex32(stub.data_start) + " is not the stub's";
    // The segments are cleared whether or not the code was the stub.
    segments_.clear();
    if (!why.empty()) {
        // Any other code goes to the host's unknown-code path, and the loader stays the ROM.
        host_.run_unknown_code(why);
        return;
    }
    loader_ = esp::Loader::Stub;
    // The greeting goes out as its own frame once the stub is running.
    host_.send_frame(Bytes{'O', 'H', 'A', 'I'});
    host_.log("flasher stub running");
}

void LoaderModel::flash_begin(std::uint8_t op, const Bytes& data, bool compressed) {
    bool stub = stub_running();
    // The ESP32 ROM takes four words; the stub also accepts a fifth (encrypted writes).
    if (!(data.size() == 16 || (stub && data.size() == 20))) {
        reply(op, 0, {}, error_code(ROM_INVALID_FORMAT, STUB_BAD_LENGTH));
        return;
    }
    FlashWrite w;
    w.active = true;
    w.compressed = compressed;
    w.size = get_u32(data, 0);
    w.block = get_u32(data, 8);
    w.offset = get_u32(data, 12);
    // Only the stub checks the block size.
    if (stub && w.block > STUB_MAX_BLOCK) {
        reply(op, 0, {}, STUB_BAD_BLOCKSIZE);
        return;
    }
    // contains adds in 64 bits, so offset plus size cannot wrap around.
    if (!flash_.contains(w.offset, w.size)) {
        host_.log("write of " + std::to_string(w.size) + " bytes at " + hex32(w.offset) + " past the end of the flash");
        reply(op, 0, {}, error_code(ROM_FAILED, STUB_SPI_FAILED));
        return;
    }
    if (stub) {
        // The stub erases nothing yet: erased_until starts at the sector that holds offset, and
        // write_out erases ahead as data arrives.
        w.erased_until = w.offset / FlashMemory::SECTOR * FlashMemory::SECTOR;
    } else {
        flash_.erase_range(w.offset, w.size);  // the ROM erases everything before answering
        // The whole ROM erase is charged to this reply through take_work in reply.
        w.erased_until = std::uint64_t(w.offset) + w.size;
    }
    write_ = w;
    // A new BEGIN replaces any inflater left over from an earlier write.
    inflater_ = compressed ? std::make_unique<Inflater>() : nullptr;
    reply(op, 0, {});
}

bool LoaderModel::write_out(const std::uint8_t* bytes, std::size_t n) {
    // Data that would go past the declared size is refused, and nothing is written.
    if (std::uint64_t(write_.written) + n > write_.size) return false;
    std::uint32_t at = write_.offset + write_.written;
    std::uint64_t end = std::uint64_t(at) + n;
    std::uint64_t write_end = std::uint64_t(write_.offset) + write_.size;
    // Ahead of the write pointer: a whole 64 KiB block where one starts and the write
    // still covers it, else a 4 KiB sector.
    while (write_.erased_until < end) {
        // A write of 0x18000 bytes at 0x10000 erases the block at 0x10000 when its first byte
        // arrives. Only 0x8000 bytes remain after 0x20000, so sectors 0x20000 to 0x27000 are then
        // erased one at a time as the data reaches them. For the ROM, erased_until already covers
        // the write, so this loop does nothing.
        if (write_.erased_until % FlashMemory::BLOCK == 0 && write_end - write_.erased_until >= FlashMemory::BLOCK) {
            flash_.erase_block(static_cast<std::uint32_t>(write_.erased_until));
            write_.erased_until += FlashMemory::BLOCK;
        } else {
            flash_.erase_sector(static_cast<std::uint32_t>(write_.erased_until / FlashMemory::SECTOR));
            write_.erased_until += FlashMemory::SECTOR;
        }
    }
    flash_.program(at, std::span<const std::uint8_t>(bytes, n));
    write_.written += static_cast<std::uint32_t>(n);
    return true;
}

void LoaderModel::flash_data(std::uint8_t op, std::uint32_t checksum_word, const Bytes& data, bool compressed) {
    bool stub = stub_running();
    // DATA needs an open write of the same kind (compressed or not) as the BEGIN that opened it.
    if (!write_.active || write_.compressed != compressed) {
        reply(op, 0, {}, error_code(ROM_INVALID_PARAMETER, STUB_NOT_IN_FLASH_MODE));
        return;
    }
    // The first header word must equal the payload length; the stub also limits a block to
    // STUB_MAX_BLOCK.
    if (data.size() < 16 || get_u32(data, 0) != data.size() - 16 || (stub && data.size() - 16 > STUB_MAX_BLOCK)) {
        reply(op, 0, {}, error_code(ROM_INVALID_FORMAT, STUB_BAD_LENGTH));
        return;
    }
    std::span<const std::uint8_t> payload(data.data() + 16, data.size() - 16);
    if (esp::checksum(payload) != (checksum_word & 0xFF)) {
        reply(op, 0, {}, error_code(ROM_CHECKSUM, STUB_BAD_CHECKSUM));
        return;
    }
    // The sequence is checked after the checksum, and a refused block does not advance
    // next_sequence.
    if (get_u32(data, 4) != write_.next_sequence) {
        host_.log("block " + std::to_string(get_u32(data, 4)) + " out of order, expected " + std::to_string(write_.next_sequence));
        reply(op, 0, {}, error_code(ROM_INVALID_PARAMETER, STUB_BAD_LENGTH));
        return;
    }
    ++write_.next_sequence;
    // The stub answers a block before working on it, so it reports the failure of one block
    // with the next command.
    if (stub && write_.deferred_error) {
        reply(op, 0, {}, write_.deferred_error);
        return;
    }
    std::uint8_t error = 0;
    if (!compressed) {
        // The stub clips the last block to what remains of the declared size: with 0x5000 declared
        // and 0x4000 written, a 0x4000 block writes 0x1000 bytes.
        std::size_t n = std::min<std::size_t>(payload.size(), write_.size - write_.written);
        // The ROM hands the whole payload to write_out, which refuses a block that runs past the
        // declared size.
        if (!stub) n = payload.size();  // the ROM writes whole (padded) blocks
        if (!write_out(payload.data(), n)) error = error_code(ROM_FAILED, STUB_TOO_MUCH);
    } else {
        z_stream& z = inflater_->stream;
        z.next_in = const_cast<Bytef*>(payload.data());
        z.avail_in = static_cast<uInt>(payload.size());
        // Each inflate call gets 64 KiB of output space; the loop repeats until the block's input
        // is used up or the stream ends.
        std::uint8_t out[65536];
        while (!error && (z.avail_in > 0) && !inflater_->done) {
            z.next_out = out;
            z.avail_out = sizeof out;
            int rc = inflate(&z, Z_NO_FLUSH);
            std::size_t produced = sizeof out - z.avail_out;
            if (produced && !write_out(out, produced)) error = error_code(ROM_DEFLATE, STUB_TOO_MUCH);
            // Z_BUF_ERROR with no output means zlib needs more input than this block holds; the
            // loop stops, and the stream state waits for the next block.
            if (rc == Z_STREAM_END) inflater_->done = true;
            else if (rc != Z_OK && rc != Z_BUF_ERROR) error = error_code(ROM_DEFLATE, STUB_INFLATE);
            else if (rc == Z_BUF_ERROR && produced == 0) break;
        }
        // Input left over after the end of the deflate stream counts as too much data.
        if (inflater_->done && z.avail_in > 0) error = error_code(ROM_DEFLATE, STUB_TOO_MUCH);
    }
    // next_sequence has already been advanced, so one less names this block.
    if (error) host_.log(esp::op_name(op) + " block " + std::to_string(write_.next_sequence - 1) + " failed");
    if (stub) {
        // Answered on arrival; the erasing and writing happen while the next block comes.
        auto work = flash_.take_work();
        // The work is taken before reply, so the reply leaves at once and the erase and program
        // time is spent afterwards through occupy, delaying whatever comes next. The error is
        // reported with the next DATA or END.
        write_.deferred_error = error;
        reply(op, 0, {});
        host_.occupy(work);
    } else {
        // The ROM replies after the work, with this block's own error.
        reply(op, 0, {}, error);
    }
}

void LoaderModel::flash_end(std::uint8_t op, const Bytes& data, bool compressed) {
    if (data.size() != 4) {
        reply(op, 0, {}, error_code(ROM_INVALID_FORMAT, STUB_BAD_LENGTH));
        return;
    }
    bool run = get_u32(data, 0) == 0;  // 0 reboots, 1 stays
    // For the ROM, neither the write state nor the compression flag is checked: any FLASH_END
    // leaves the loader and starts the application.
    if (!stub_running()) {
        // The ROM leaves the loader either way; the application in flash starts.
        write_ = FlashWrite{};
        inflater_.reset();
        reply(op, 0, {});
        host_.run_application();
        return;
    }
    std::uint8_t error = 0;
    // The stub reports the first problem of three: no matching write open, an error deferred from
    // the last block, or fewer bytes written than declared. The write state is cleared whatever
    // the result.
    if (!write_.active || write_.compressed != compressed)
        error = STUB_NOT_IN_FLASH_MODE;
    else if (write_.deferred_error)
        error = write_.deferred_error;
    else if (write_.written < write_.size)
        error = STUB_NOT_ENOUGH;
    write_ = FlashWrite{};
    inflater_.reset();
    reply(op, 0, {}, error);
    (void)run;  // this stub has no software reboot: it keeps running either way
}

void LoaderModel::flash_md5(std::uint8_t op, const Bytes& data) {
    if (data.size() != 16) {
        reply(op, 0, {}, error_code(ROM_INVALID_FORMAT, STUB_BAD_LENGTH));
        return;
    }
    std::uint32_t address = get_u32(data, 0), size = get_u32(data, 4);
    // A request outside the flash is refused before any read time is charged.
    if (!flash_.contains(address, size)) {
        reply(op, 0, {}, error_code(ROM_FAILED, STUB_SPI_FAILED));
        return;
    }
    // spi_read charges the read time, which reply passes on, so larger regions answer later: 1 MiB
    // takes 16384 transactions.
    Md5 digest = md5(flash_.spi_read(address, size));
    if (stub_running()) {
        // The stub returns the 16 raw digest bytes; the ROM returns them as hex text.
        reply(op, 0, Bytes(digest.begin(), digest.end()));
    } else {
        std::string text = to_hex(digest);  // the ROM answers in ASCII hex
        reply(op, 0, Bytes(text.begin(), text.end()));
    }
}

void LoaderModel::read_flash_slow(std::uint8_t op, const Bytes& data) {
    // Takes two or four words; only the address and length are used.
    if (data.size() != 8 && data.size() != 16) {
        reply(op, 0, {}, ROM_INVALID_FORMAT);
        return;
    }
    std::uint32_t address = get_u32(data, 0), length = get_u32(data, 4);
    if (length > 64 || !flash_.contains(address, length)) {
        reply(op, 0, {}, ROM_INVALID_PARAMETER);
        return;
    }
    // The reply always carries 64 bytes, padded with zeros after length.
    Bytes payload(64, 0);
    auto bytes = flash_.spi_read(address, length);
    std::copy(bytes.begin(), bytes.end(), payload.begin());
    reply(op, 0, payload);
}

void LoaderModel::erase_region(std::uint8_t op, const Bytes& data) {
    if (data.size() != 8) {
        reply(op, 0, {}, STUB_BAD_LENGTH);
        return;
    }
    std::uint32_t offset = get_u32(data, 0), size = get_u32(data, 4);
    // An unaligned offset and an unaligned size each get their own code, checked in that order and
    // before the range check.
    if (offset % FlashMemory::SECTOR) return reply(op, 0, {}, 0x32);
    if (size % FlashMemory::SECTOR) return reply(op, 0, {}, 0x33);
    if (!flash_.contains(offset, size)) return reply(op, 0, {}, STUB_SPI_FAILED);
    flash_.erase_range(offset, size);
    reply(op, 0, {});
}

void LoaderModel::read_flash(std::uint8_t op, const Bytes& data) {
    if (data.size() != 16) {
        reply(op, 0, {}, STUB_BAD_LENGTH);
        return;
    }
    ReadStream r;
    r.offset = get_u32(data, 0);
    r.length = get_u32(data, 4);
    r.packet = get_u32(data, 8);
    r.window = get_u32(data, 12);
    // With a packet size of 0 the send loop would never advance, so 0 is refused along with
    // packets that are too large.
    if (r.packet == 0 || r.packet > STUB_MAX_READ_PACKET) {
        reply(op, 0, {}, STUB_BAD_LENGTH);
        return;
    }
    if (!flash_.contains(r.offset, r.length)) {
        host_.log("read of " + std::to_string(r.length) + " bytes at " + hex32(r.offset) + " past the end of the flash");
        reply(op, 0, {}, STUB_SPI_FAILED);
        return;
    }
    // The command's own reply goes out before any data packet.
    reply(op, 0, {});
    r.active = true;
    read_ = r;
    // A zero-length read goes straight to the digest of no bytes.
    if (read_.length == 0)
        end_read_stream();
    else
        send_read_window();
}

void LoaderModel::send_read_window() {
    // A window below one packet still lets one packet go at a time.
    while (read_.sent < read_.length && read_.sent - read_.acked < read_.window) {
        std::uint32_t n = std::min(read_.packet, read_.length - read_.sent);
        auto bytes = flash_.spi_read(read_.offset + read_.sent, n);
        // The packet goes out once it has been read.
        host_.occupy(flash_.take_work());
        read_.sent += n;
        // Keeps the largest unacknowledged amount ever reached; neither reset nor a new stream
        // clears it.
        most_read_in_flight_ = std::max(most_read_in_flight_, read_.sent - read_.acked);
        host_.send_read_packet(Bytes(bytes.begin(), bytes.end()));
    }
}

void LoaderModel::end_read_stream() {
    // The digest covers what was sent, which is less than asked when the host ended early;
    // the stub summed it as it read, so the flash is not read again.
    Md5 digest = md5(flash_.read(read_.offset, read_.sent));
    // The stream state is cleared before the digest frame goes out.
    read_ = ReadStream{};
    host_.send_frame(Bytes(digest.begin(), digest.end()));
}

void LoaderModel::on_read_byte(std::uint8_t byte) {
    ReadStream& r = read_;
    // The first END opens an acknowledgement frame and the next one closes it; bytes outside a
    // frame are ignored.
    if (byte == esp::SLIP_END) {
        if (!r.in_frame) {
            r.in_frame = true;
            r.escaping = false;
            r.ack_length = 0;
        } else {
            r.in_frame = false;
            on_read_ack();
        }
        return;
    }
    if (!r.in_frame) return;
    if (r.escaping) {
        r.escaping = false;
        if (byte == esp::SLIP_ESC_END) byte = esp::SLIP_END;
        else if (byte == esp::SLIP_ESC_ESC) byte = esp::SLIP_ESC;
        else return;  // a broken escape: the byte is dropped
    } else if (byte == esp::SLIP_ESC) {
        r.escaping = true;
        return;
    }
    // Bytes past the buffer are dropped without being counted, so ack_length stops at the buffer
    // size.
    if (r.ack_length < sizeof r.ack) r.ack[r.ack_length++] = byte;
}

void LoaderModel::on_read_ack() {
    if (read_.ack_length != 4) {
        // The stub gives up the stream with an error of its own and sends nothing more.
        host_.log("READ_FLASH stream abandoned: an acknowledgement of " + std::to_string(read_.ack_length) +
                  " bytes instead of 4, after " + std::to_string(read_.sent) + " bytes sent");
        // Clearing read_ stops all sending, and no digest follows.
        read_ = ReadStream{};
        ++read_streams_abandoned_;
        return;
    }
    // The acknowledgement is the total number of bytes the host has received so far, not an
    // increment.
    read_.acked = get_u32(read_.ack, 0);
    // An acknowledgement above what was sent ends the stream at once.
    if (read_.acked > read_.sent) {
        host_.log("READ_FLASH stream ended by an acknowledgement of " + std::to_string(read_.acked) + " bytes, above the " +
                  std::to_string(read_.sent) + " sent");
        end_read_stream();
    } else if (read_.acked >= read_.length) {
        end_read_stream();
    } else {
        // Otherwise the acknowledgement has opened the window, and more packets go out.
        send_read_window();
    }
}

}  // namespace lumivane::virtual_module
