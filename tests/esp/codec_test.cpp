// Pure encoders and decoders of the bootloader protocol: SLIP, packets, status bytes,
// eFuse fields, time-outs, the embedded stub and its greeting.
#include <gtest/gtest.h>

#include "esp/chip_esp32.h"
#include "esp/deflate.h"
#include "esp/esp_error.h"
#include "esp/protocol.h"
#include "esp/slip.h"
#include "esp/stub.h"
#include "esp/stub_greeting.h"
#include "esp/timeouts.h"

namespace lumivane::esp {
namespace {

// One row of the SLIP table: a label for the trace, the payload, and its encoded form with both
// 0xC0 end markers.
struct SlipCase {
    const char* name;
    Bytes payload;
    Bytes wire;
};

// Each payload is encoded, and its wire form is decoded by a fresh decoder. 0xC0 becomes DB DC and
// 0xDB becomes DB DD. The last row is a little-endian word whose second byte is 0xC0, which also
// has to be escaped.
TEST(Slip, EncodesAndDecodesTable) {
    const SlipCase cases[] = {
        {"plain", {0x01, 0x02}, {0xC0, 0x01, 0x02, 0xC0}},
        {"end byte", {0xC0}, {0xC0, 0xDB, 0xDC, 0xC0}},
        {"escape byte", {0xDB}, {0xC0, 0xDB, 0xDD, 0xC0}},
        {"both", {0xDB, 0xC0, 0x33}, {0xC0, 0xDB, 0xDD, 0xDB, 0xDC, 0x33, 0xC0}},
        {"escape at frame end", {0x10, 0xDB}, {0xC0, 0x10, 0xDB, 0xDD, 0xC0}},
        {"read acknowledgement of 0xC000", {0x00, 0xC0, 0x00, 0x00}, {0xC0, 0x00, 0xDB, 0xDC, 0x00, 0x00, 0xC0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(slip_encode(c.payload), c.wire);
        // 64 is the largest frame the decoder accepts before it throws.
        SlipDecoder decoder(64);
        std::deque<Bytes> frames;
        decoder.feed(c.wire, frames);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames.front(), c.payload);
    }
}

// Feeding one byte at a time checks that the decoder keeps its state between calls: an escape that
// arrives in one call is completed in the next, and the second frame still follows the first.
TEST(Slip, FramesSplitAtEveryByteStillDecode) {
    Bytes wire = slip_encode(Bytes{0xDB, 0xC0, 0x01});
    Bytes second = slip_encode(Bytes{0x02});
    wire.insert(wire.end(), second.begin(), second.end());
    SlipDecoder decoder(64);
    std::deque<Bytes> frames;
    for (auto b : wire) decoder.feed(std::span(&b, 1), frames);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], (Bytes{0xDB, 0xC0, 0x01}));
    EXPECT_EQ(frames[1], (Bytes{0x02}));
}

// Boot text before the first 0xC0 is not a frame. It is counted byte for byte and kept as text for
// messages, while the frame that follows is still delivered.
TEST(Slip, TextOutsideFramesIsCountedNotDelivered) {
    std::string boot = "rst:0x1 (POWERON_RESET),boot:0x3\r\nwaiting for download\r\n";
    Bytes wire(boot.begin(), boot.end());
    Bytes frame = slip_encode(Bytes{0x01, 0x08});
    wire.insert(wire.end(), frame.begin(), frame.end());
    SlipDecoder decoder(64);
    std::deque<Bytes> frames;
    decoder.feed(wire, frames);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(decoder.noise_count(), boot.size());
    EXPECT_EQ(decoder.recent_noise(), boot);
}

TEST(Slip, DoubledEndMarkerResynchronises) {
    // A receiver that joins mid-frame takes the old frame's end as a start; the next 0xC0
    // must then start the real frame rather than deliver an empty one.
    Bytes wire{0xC0, 0xC0, 0x05, 0x06, 0xC0};
    SlipDecoder decoder(64);
    std::deque<Bytes> frames;
    decoder.feed(wire, frames);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames.front(), (Bytes{0x05, 0x06}));
}

// With a 16-byte limit, an opening 0xC0 followed by 40 bytes and no end marker must throw a
// protocol error. The next well-formed frame must then decode, which shows the decoder resets
// after the refusal.
TEST(Slip, OversizedFrameIsRefusedAndDecoderRecovers) {
    SlipDecoder decoder(16);
    std::deque<Bytes> frames;
    Bytes endless(1 + 40, 0x41);
    endless[0] = 0xC0;
    // The inner catch checks the kind and the text and then rethrows, so EXPECT_THROW still sees
    // the exception.
    EXPECT_THROW(
        try { decoder.feed(endless, frames); } catch (const EspError& e) {
            EXPECT_EQ(e.kind(), EspError::Kind::Protocol);
            EXPECT_NE(std::string(e.what()).find("кадр SLIP превысил 16 байт без признака конца"), std::string::npos);
            throw;
        },
        EspError);
    EXPECT_TRUE(frames.empty());
    decoder.feed(slip_encode(Bytes{0x07}), frames);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames.front(), Bytes{0x07});
}

// After 0xDB only DC or DD are valid. The message quotes both bytes, so the bad pair can be found
// in a log.
TEST(Slip, InvalidEscapeIsAProtocolError) {
    SlipDecoder decoder(64);
    std::deque<Bytes> frames;
    Bytes wire{0xC0, 0x01, 0xDB, 0x42, 0xC0};
    try {
        decoder.feed(wire, frames);
        FAIL() << "no error";
    } catch (const EspError& e) {
        EXPECT_NE(std::string(e.what()).find("0xDB 0x42"), std::string::npos) << e.what();
    }
}

// These vectors agree with a seed of 0xEF XORed with each byte. For example, 0xEF ^ 0xAA ^ 0xBB =
// 0xFE, and 0xEF ^ 0xEF = 0.
TEST(Packet, ChecksumVectors) {
    EXPECT_EQ(checksum(Bytes{}), 0xEF);
    EXPECT_EQ(checksum(Bytes{0xAA, 0xBB}), 0xFE);
    EXPECT_EQ(checksum(Bytes{0xEF}), 0x00);
}

// A command is laid out as direction 0x00, the opcode, a 16-bit little-endian length, a 32-bit
// checksum word, and then the data. A data block is its size, its sequence number, eight zero
// bytes, and the data. Here 2 bytes give a length of 16 + 2 = 18, and their checksum 0xFE lands in
// byte 4.
TEST(Packet, CommandAndDataBlockLayout) {
    Bytes p = command_packet(Op::ReadReg, words({0x40001000}));
    EXPECT_EQ(p, (Bytes{0x00, 0x0A, 0x04, 0x00, 0, 0, 0, 0, 0x00, 0x10, 0x00, 0x40}));
    Bytes block = data_block(Bytes{0xAA, 0xBB}, 3);
    EXPECT_EQ(block, (Bytes{2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0xBB}));
    Bytes with_sum = command_packet(Op::MemData, block, checksum(Bytes{0xAA, 0xBB}));
    EXPECT_EQ(with_sum[4], 0xFE);
    EXPECT_EQ(with_sum[2], 18);
}

// One response frame and what parsing it as a READ_REG answer with the given loader must yield.
struct StatusCase {
    const char* name;
    Bytes frame;
    Loader loader;
    bool failed;
    std::uint8_t error;
    std::uint32_t value;
    Bytes payload;
};

// The ROM ends its data with four status bytes and the stub with two; the first status byte is the
// failure flag and the second is the code. The value comes from bytes 4-7, little-endian. In the
// last row, a stub frame with four data bytes leaves two bytes before the status, and those become
// the payload.
TEST(Packet, ResponseStatusTable) {
    const StatusCase cases[] = {
        {"ROM read-reg", {0x01, 0x0A, 0x04, 0x00, 0x83, 0x1D, 0xF0, 0x00, 0, 0, 0, 0}, Loader::Rom, false, 0, 0x00F01D83, {}},
        {"stub read-reg", {0x01, 0x0A, 0x02, 0x00, 0x83, 0x1D, 0xF0, 0x00, 0, 0}, Loader::Stub, false, 0, 0x00F01D83, {}},
        {"ROM failure 0x05", {0x01, 0x0A, 0x04, 0x00, 0, 0, 0, 0, 0x01, 0x05, 0, 0}, Loader::Rom, true, 0x05, 0, {}},
        {"stub failure 0xC1", {0x01, 0x0A, 0x02, 0x00, 0, 0, 0, 0, 0xC1, 0x00}, Loader::Stub, true, 0xC1, 0, {}},
        {"stub MD5 payload", {0x01, 0x0A, 0x04, 0x00, 0, 0, 0, 0, 0xAB, 0xCD, 0, 0}, Loader::Stub, false, 0, 0, {0xAB, 0xCD}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = parse_response(c.frame, Op::ReadReg, c.loader);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->failed, c.failed);
        EXPECT_EQ(r->error, c.error);
        EXPECT_EQ(r->value, c.value);
        EXPECT_EQ(r->payload, c.payload);
    }
}

// A reply to another opcode, a request (direction 0x00) and plain text all return nothing instead
// of throwing, so the caller can skip them while waiting.
TEST(Packet, FramesThatAnswerSomethingElseAreNotResponses) {
    Bytes sync_reply{0x01, 0x08, 0x04, 0x00, 0x07, 0x07, 0x12, 0x20, 0, 0, 0, 0};
    EXPECT_FALSE(parse_response(sync_reply, Op::ReadReg, Loader::Rom));
    Bytes request{0x00, 0x0A, 0x04, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(parse_response(request, Op::ReadReg, Loader::Rom));
    EXPECT_FALSE(parse_response(Bytes{'O', 'H', 'A', 'I'}, Op::ReadReg, Loader::Rom));
}

// Both frames claim to answer this command but cannot be read: the length field says 8 while 4
// bytes follow, and 2 data bytes are too few for the ROM's 4-byte status.
TEST(Packet, MalformedResponsesAreProtocolErrors) {
    Bytes wrong_length{0x01, 0x0A, 0x08, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_THROW(parse_response(wrong_length, Op::ReadReg, Loader::Rom), EspError);
    Bytes too_short_for_rom_status{0x01, 0x0A, 0x02, 0x00, 0, 0, 0, 0, 0, 0};
    EXPECT_THROW(parse_response(too_short_for_rom_status, Op::ReadReg, Loader::Rom), EspError);
}

// The text names the command, the loader and the code in hex, then a description. A code with no
// known meaning gets the generic text.
TEST(Packet, FailureTextsNameCommandLoaderAndCode) {
    EXPECT_EQ(failure_text(Op::FlashBegin, Loader::Rom, 0x05),
              "FLASH_BEGIN: ошибка ROM 0x05, неверный формат принятого сообщения");
    EXPECT_EQ(failure_text(Op::FlashDeflData, Loader::Stub, 0xC7), "FLASH_DEFL_DATA: ошибка stub 0xC7, ошибка распаковки");
    EXPECT_EQ(failure_text(Op::ReadFlash, Loader::Stub, 0x77), "READ_FLASH: ошибка stub 0x77, неизвестная ошибка");
}

// Raw eFuse words plus the APB date register, and what each decoder must read from them.
struct EfuseCase {
    const char* name;
    std::array<std::uint32_t, 7> words;
    std::uint32_t apb_date;
    const char* description;
    bool secure_boot;
    bool flash_encryption;
};

// Only the APB date separates "secure boot v2 on v3" from "bit ignored before v3": with it the
// revision reads v3.0 and secure boot counts, without it v2.0 and the bit is ignored. The flash
// encryption rows agree with an odd number of set bits meaning on: one bit or seven bits enable
// it, two bits do not.
TEST(Efuses, DecodingTable) {
    const EfuseCase cases[] = {
        {"D0WD-V3 v3.1", {0, 0, 0, 0x00008200, 0, 0x01100000, 0}, 0x80000000, "ESP32-D0WD-V3 (ревизия v3.1)", false, false},
        {"D0WD v1.0", {0, 0, 0, 0x00008200, 0, 0, 0}, 0, "ESP32-D0WD (ревизия v1.0)", false, false},
        {"D0WDQ6 v0.0", {0, 0, 0, 0, 0, 0, 0}, 0, "ESP32-D0WDQ6 (ревизия v0.0)", false, false},
        {"D0WDQ6-V3", {0, 0, 0, 0x00008000, 0, 0x00100000, 0}, 0x80000000, "ESP32-D0WDQ6-V3 (ревизия v3.0)", false, false},
        {"single core S0WD", {0, 0, 0, 0x00008201, 0, 0x00100000, 0}, 0, "ESP32-S0WD (ревизия v2.0)", false, false},
        {"D2WD", {0, 0, 0, 0x00000400, 0, 0, 0}, 0, "ESP32-D2WD (ревизия v0.0)", false, false},
        {"PICO-D4", {0, 0, 0, 0x00008A00, 0, 0, 0}, 0, "ESP32-PICO-D4 (ревизия v1.0)", false, false},
        {"PICO-V3", {0, 0, 0, 0x00008A00, 0, 0x02100000, 0}, 0x80000000, "ESP32-PICO-V3 (ревизия v3.2)", false, false},
        {"package bit 3 set: unknown", {0, 0, 0, 0x00000004, 0, 0, 0}, 0, "ESP32 неизвестного исполнения (ревизия v0.0)", false, false},
        {"inconsistent revision bits", {0, 0, 0, 0x00000200, 0, 0x00100000, 0}, 0x80000000, "ESP32-D0WD (ревизия v0.0)", false, false},
        {"secure boot v1", {0, 0, 0, 0x00008200, 0, 0, 0x10}, 0, "ESP32-D0WD (ревизия v1.0)", true, false},
        {"secure boot v2 on v3", {0, 0, 0, 0x00008200, 0, 0x00100000, 0x20}, 0x80000000, "ESP32-D0WD-V3 (ревизия v3.0)", true, false},
        {"secure boot v2 bit ignored before v3", {0, 0, 0, 0x00008200, 0, 0x00100000, 0x20}, 0, "ESP32-D0WD (ревизия v2.0)", false, false},
        {"flash encryption: one bit", {0x00100000, 0, 0, 0x00008200, 0, 0, 0}, 0, "ESP32-D0WD (ревизия v1.0)", false, true},
        {"flash encryption off: two bits", {0x00300000, 0, 0, 0x00008200, 0, 0, 0}, 0, "ESP32-D0WD (ревизия v1.0)", false, false},
        {"flash encryption: all seven bits", {0x07F00000, 0, 0, 0x00008200, 0, 0, 0}, 0, "ESP32-D0WD (ревизия v1.0)", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        esp32::Efuses e{c.words, c.apb_date};
        EXPECT_EQ(esp32::chip_description(e), c.description);
        EXPECT_EQ(esp32::secure_boot_enabled(e), c.secure_boot);
        EXPECT_EQ(esp32::flash_encryption_enabled(e), c.flash_encryption);
    }
}

// The address is the low 16 bits of word 2 followed by word 1, high byte first: 0x240A and then
// 0xC4123456 give 24:0A:C4:12:34:56.
TEST(Efuses, FactoryMacFromWordsOneAndTwo) {
    esp32::Efuses e;
    e.words[1] = 0xC4123456;
    e.words[2] = 0x00AB240A;  // the CRC byte (0xAB) is not part of the address
    EXPECT_EQ(esp32::factory_mac(e), (std::array<std::uint8_t, 6>{0x24, 0x0A, 0xC4, 0x12, 0x34, 0x56}));
}

// The two eFuse words that hold the SPI pad fields, and the attach word they must produce.
struct PadCase {
    const char* name;
    std::uint32_t word3, word5;
    std::uint32_t attach_word;
};

// In word 5 the fields are 5 bits each (CLK, Q << 5, D << 10, CS << 15), and HD sits at bit 4 of
// word 3. The attach word packs the pins in 6-bit slots, CLK at bit 0 up to HD at bit 24. The
// values 30 and 31 stand for GPIO32 and GPIO33. D = 5 alone moves from bit 10 to bit 12, giving 5
// << 12, and all zeros give 0, the default pins.
TEST(Efuses, SpiPadConfigurationBecomesTheAttachWord) {
    const PadCase cases[] = {
        {"nothing burnt: the default pins", 0x00008200, 0x01100000, 0},
        // CLK 6, Q 17, D 8, CS 16 in word 5; HD 11 in word 3, beside the package and revision bits.
        {"PICO-D4 pins", 0x00008200 | 11u << 4, 0x01100000 | 6u | 17u << 5 | 8u << 10 | 16u << 15, esp32::PICO_D4_SPI_PINS},
        {"GPIO32 and GPIO33 as 30 and 31", 0, 30u | 31u << 5 | 8u << 10 | 16u << 15,
         esp32::spi_pins(32, 33, 8, 0, 16)},
        {"one field alone", 0, 5u << 10, 5u << 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        esp32::Efuses e;
        e.words[3] = c.word3;
        e.words[5] = c.word5;
        EXPECT_EQ(esp32::spi_pad_config(e), c.attach_word);
    }
    EXPECT_EQ(esp32::PICO_D4_SPI_PINS, 11u << 24 | 16u << 18 | 8u << 12 | 17u << 6 | 6u);
    // All zeros, all ones and 0xFFFF3F count as no flash answering. A regular ID does not.
    for (std::uint32_t id : {0x000000u, 0xFFFFFFu, 0xFFFF3Fu}) EXPECT_TRUE(esp32::flash_id_missing(id)) << id;
    EXPECT_FALSE(esp32::flash_id_missing(0x001640EF));
}

// An unknown detection word is named with its code in hex instead of failing. The capacity rows
// agree with 2^code bytes: 0x16 = 22 gives 4 MiB. Codes 0x00 and 0xFF give nothing.
TEST(Chip, DetectionWordsAndCapacityCodes) {
    EXPECT_EQ(esp32::chip_name_for_magic(0x00F01D83), "ESP32");
    EXPECT_EQ(esp32::chip_name_for_magic(0x00000009), "ESP32-S3");
    EXPECT_EQ(esp32::chip_name_for_magic(0x12345678), "неизвестный чип (код определения 0x12345678)");
    EXPECT_EQ(esp32::flash_size_for_capacity_code(0x16), 4u << 20);
    EXPECT_EQ(esp32::flash_size_for_capacity_code(0x18), 16u << 20);
    EXPECT_EQ(esp32::flash_size_for_capacity_code(0x15), 2u << 20);
    EXPECT_FALSE(esp32::flash_size_for_capacity_code(0xFF));
    EXPECT_FALSE(esp32::flash_size_for_capacity_code(0x00));
}

// 1000 bytes would take far less than the 3 s floor. 4,000,000 bytes at 8 s per million is 32 s.
// An erase of 16,000,000 bytes at 40 s per million would be 640 s, so the 240 s cap applies. 11520
// bytes at 115200 baud is one second at ten bits per byte.
TEST(Timeouts, ScaleWithSizeBetweenFloorAndCap) {
    using std::chrono::milliseconds;
    EXPECT_EQ(timeouts::md5(1000), milliseconds(3000));             // floor
    EXPECT_EQ(timeouts::md5(4'000'000), milliseconds(32000));       // 8 s per MB
    EXPECT_EQ(timeouts::erase(4'000'000), milliseconds(160000));    // 40 s per MB
    EXPECT_EQ(timeouts::erase(16'000'000), milliseconds(240000));   // cap
    EXPECT_EQ(timeouts::wire(11520, 115200), milliseconds(1001));   // one second of line time
}

// The size a compressed block inflates to, and the write time-outs expected for the ROM and for
// the stub.
struct BlockWriteCase {
    std::uint64_t inflated;
    std::chrono::milliseconds rom;
    std::chrono::milliseconds stub;  // the block's bytes and its ceil(n / 32 KiB) + 1 erases of 64 KiB
};

// Every row is 0.04 ms per byte, truncated. The ROM counts only the inflated bytes: 1,048,576
// bytes give 41943 ms. The stub also adds the erases: 32769 needs ceil(32769 / 32768) + 1 = 3
// erases, 32769 + 196608 bytes give 9175 ms, and zero bytes give 65536 bytes, that is 2621 ms,
// raised to the 3000 ms floor.
TEST(Timeouts, BlockWritesFollowWhatTheBlockInflatesTo) {
    using std::chrono::milliseconds;
    const BlockWriteCase cases[] = {
        {0, milliseconds(3000), milliseconds(3000)},                   // 1 erase: 2.6 s, floor
        {16384, milliseconds(3000), milliseconds(5898)},               // 16 KiB + 2 x 64 KiB
        {32768, milliseconds(3000), milliseconds(6553)},               // 32 KiB + 2 x 64 KiB
        {32769, milliseconds(3000), milliseconds(9175)},               // one byte more: a third erase
        {1u << 20, milliseconds(41943), milliseconds(128450)},         // 1 MiB + 33 x 64 KiB
        {8u << 20, milliseconds(240000), milliseconds(240000)},        // cap
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inflated);
        EXPECT_EQ(timeouts::rom_block_write(c.inflated), c.rom);
        EXPECT_EQ(timeouts::stub_block_write(c.inflated), c.stub);
    }
}

// The digest is the one pinned for the embedded stub. The entry address must fall inside the text
// that is uploaded, or the jump after the upload would leave the stub.
TEST(Stub, PinnedStubIsEmbeddedWhole) {
    const FlasherStub& stub = pinned_stub();
    EXPECT_EQ(stub.json_sha256, "efd74134f076953c209277a85959ea832ad1e29a5a2aa55eec4175dccd8a05c5");
    EXPECT_EQ(stub.entry, 0x400A902Cu);
    EXPECT_EQ(stub.text_start, 0x400A8000u);
    ASSERT_FALSE(stub.text.empty());
    ASSERT_FALSE(stub.data.empty());
    // The entry point lies inside the code that is uploaded.
    EXPECT_GE(stub.entry, stub.text_start);
    EXPECT_LT(stub.entry, stub.text_start + stub.text.size());
}

// Joins byte runs in order, to build wire captures from pieces.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Noise, then a mebibyte of 0xFF, then noise. Sizes are per 0x4000-byte slice of the compressed
// stream, so there are ceil(stream / 0x4000) of them, and they add up to the input. The slice
// holding the padding inflates to over a mebibyte. 100 repeated bytes fit in a single slice.
TEST(Deflate, BlockSizesFollowWhatEachBlockInflatesTo) {
    // A megabyte of padding between two runs that do not compress: the block that holds the
    // padding stands for far more bytes than its share of the stream.
    Bytes data;
    std::uint32_t x = 1;
    auto noise = [&](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            // A linear congruential step, with its top byte taken so the data barely compresses.
            x = x * 1664525u + 1013904223u;
            data.push_back(static_cast<std::uint8_t>(x >> 24));
        }
    };
    noise(40000);
    data.insert(data.end(), 1u << 20, 0xFF);
    noise(40000);
    Bytes stream = zlib_compress(data);
    auto sizes = inflated_block_sizes(stream, 0x4000);
    ASSERT_EQ(sizes.size(), (stream.size() + 0x3FFF) / 0x4000);
    std::uint64_t total = 0;
    for (auto n : sizes) total += n;
    EXPECT_EQ(total, data.size());
    EXPECT_GT(*std::max_element(sizes.begin(), sizes.end()), std::uint64_t(1) << 20);
    EXPECT_EQ(inflated_block_sizes(zlib_compress(Bytes(100, 0x11)), 0x4000), (std::vector<std::uint64_t>{100}));
}

// Both a stream cut short and a stream with a damaged header must be refused here, before any
// block size is trusted.
TEST(Deflate, StreamThatDoesNotInflateWholeIsRefused) {
    Bytes stream = zlib_compress(Bytes(5000, 0x22));
    Bytes cut(stream.begin(), stream.end() - 4);  // without the Adler-32
    EXPECT_THROW(inflated_block_sizes(cut, 0x4000), EspError);
    Bytes broken = stream;
    broken[0] ^= 0xFF;  // not a zlib header
    EXPECT_THROW(inflated_block_sizes(broken, 0x4000), EspError);
}

// A capture taken after MEM_END, and what the scanner must conclude: its outcome, the ROM error
// code, and the bytes it keeps after the greeting.
struct GreetingCase {
    const char* name;
    Bytes wire;
    StubGreetingScanner::Outcome outcome;
    std::uint8_t rom_error;
    Bytes rest;
};

// The greeting must be found whatever happened to the MEM_END answer: whole, missing, cut, or
// glued to the greeting's bytes. A failure answer reports its code. The greeting counts only as
// its own frame holding exactly those four bytes, so any other bytes in the same frame, or a
// missing end marker, leave the scanner waiting.
TEST(Stub, GreetingIsFoundWhateverBecameOfTheAnswerToMemEnd) {
    using Outcome = StubGreetingScanner::Outcome;
    // Opcode 0x06 with error code 0 is a successful answer.
    const Bytes answer = slip_encode(response_packet(0x06, 0, {}, 0, Loader::Rom));  // C0, 12 bytes, C0
    const Bytes greeting = slip_encode(Bytes{'O', 'H', 'A', 'I'});
    const Bytes cut(answer.begin(), answer.end() - 3);         // the last status bytes and the end marker lost
    const Bytes header_only(answer.begin(), answer.begin() + 5);  // C0 01 06 04 00
    const Bytes greeting_unopened(greeting.begin() + 1, greeting.end());
    const GreetingCase cases[] = {
        {"whole answer, then the greeting", concat({answer, greeting}), Outcome::Greeted, 0, {}},
        {"no answer", greeting, Outcome::Greeted, 0, {}},
        {"answer cut in its status bytes", concat({cut, greeting}), Outcome::Greeted, 0, {}},
        {"answer cut after its header", concat({header_only, greeting}), Outcome::Greeted, 0, {}},
        {"cut answer glued to the greeting's bytes", concat({cut, greeting_unopened}), Outcome::Greeted, 0, {}},
        {"only the opening marker of the answer", concat({Bytes{0xC0}, greeting}), Outcome::Greeted, 0, {}},
        {"a frame after the greeting is kept", concat({greeting, slip_encode(Bytes{0x01, 0x0A})}), Outcome::Greeted, 0,
         {0xC0, 0x01, 0x0A, 0xC0}},
        {"failure answer", slip_encode(response_packet(0x06, 0, {}, 0x05, Loader::Rom)), Outcome::RomFailure, 0x05, {}},
        {"greeting still on its way", cut, Outcome::Waiting, 0, {}},
        {"greeting without its end marker", concat({answer, Bytes{0xC0, 'O', 'H', 'A', 'I'}}), Outcome::Waiting, 0, {}},
        {"greeting behind other bytes in one frame", slip_encode(Bytes{0x55, 0x55, 'O', 'H', 'A', 'I'}), Outcome::Waiting, 0, {}},
        {"greeting behind the remains of another answer", slip_encode(Bytes{0x01, 0x0A, 0, 0, 'O', 'H', 'A', 'I'}),
         Outcome::Waiting, 0, {}},
        {"another text", slip_encode(Bytes{'O', 'H', 'A', 'X'}), Outcome::Waiting, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole, and split into single bytes: the outcome must not depend on how reads cut it.
        for (bool bytewise : {false, true}) {
            StubGreetingScanner scanner;
            if (bytewise)
                for (auto b : c.wire) scanner.feed(std::span(&b, 1));
            else
                scanner.feed(c.wire);
            EXPECT_EQ(scanner.outcome(), c.outcome);
            EXPECT_EQ(scanner.rom_error(), c.rom_error);
            // A frame after the greeting must stay available, whole with its markers, to whoever
            // reads next.
            EXPECT_EQ(scanner.rest(), c.rest);
        }
    }
}

// Before any byte the note is empty. Afterwards it gives the byte count and the last bytes in hex,
// for an error message.
TEST(Stub, GreetingScanNoteShowsTheLastBytes) {
    StubGreetingScanner scanner;
    EXPECT_EQ(scanner.note(), "");
    scanner.feed(Bytes{0xC0, 0x01, 0x06});
    EXPECT_EQ(scanner.note(), "; после MEM_END получено 3 байта, последние: C0 01 06");
}

// Length must be a multiple of 4, padding is allowed only at the end, and characters outside the
// alphabet are refused. "TQ==TWFu" checks that nothing may follow the padding.
TEST(Stub, Base64DecoderIsStrict) {
    EXPECT_EQ(detail::decode_base64("TWFu"), (Bytes{'M', 'a', 'n'}));
    EXPECT_EQ(detail::decode_base64("TWE="), (Bytes{'M', 'a'}));
    EXPECT_EQ(detail::decode_base64("TQ=="), (Bytes{'M'}));
    EXPECT_THROW(detail::decode_base64("TWF"), EspError);
    EXPECT_THROW(detail::decode_base64("TW=u"), EspError);
    EXPECT_THROW(detail::decode_base64("T*Fu"), EspError);
    EXPECT_THROW(detail::decode_base64("TQ==TWFu"), EspError);
}

}  // namespace
}  // namespace lumivane::esp
