/*
 * Tests the firmware image checks on images kitgen builds from an ImageSpec, with one field
 * changed or one byte flipped or cut off. validate_header reports in the wording of InstallError,
 * and the tests expect its text to end with the image parser's reason. esp::parse_image and
 * image_checksum are also tested directly, as are the byte reader's errors past the end and
 * validate_descriptor's rules for version and project name.
 */
#include <gtest/gtest.h>

#include <functional>

#include "base/errors.h"
#include "core/image_checks.h"
#include "base/unpack.h"
#include "esp/image_format.h"
#include "kitgen/kit_builder.h"

namespace lumivane {
namespace {

using kitgen::ImageSpec;

// Turns the verdict into "accepted" or the error's text; only InstallError is caught, so any other
// exception fails the test.
std::string header_outcome(const Bytes& data, const std::string& name = "firmware.bin") {
    try {
        validate_header(data, name);
        return "accepted";
    } catch (const InstallError& error) {
        return error.what();
    }
}

// A 4096-byte image with version "1.2.3". By the cases below, its checksum byte is at 4096 - 33 =
// 4063 and the appended 32-byte digest fills 4064 to 4095.
Bytes firmware(const std::function<void(ImageSpec&)>& change = {}, kitgen::SegmentShape shape = kitgen::SegmentShape::Aligned) {
    ImageSpec spec = kitgen::firmware_spec("1.2.3", 4096, shape);
    if (change) change(spec);
    return kitgen::build_image(spec);
}

// Takes the bytes by value and flips one copy; at() throws when the offset lies past the end.
Bytes patched(Bytes data, std::size_t at, std::uint8_t value) {
    data.at(at) = value;
    return data;
}

const std::string not_classic = "Образ не для классического ESP32: firmware.bin";
const std::string header_differs = "Параметры заголовка образа отличаются: firmware.bin";
const std::string checksum_reason =
    "Неверная структура или контрольная сумма образа firmware.bin: checksum / встроенный SHA-256";

struct Case {
    const char* name;
    Bytes data;
    std::string expected;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ImageHeader : public ::testing::TestWithParam<Case> {};
// Each case's bytes are built once at instantiation, and each run only validates them.
TEST_P(ImageHeader, GivesTheExpectedVerdict) { EXPECT_EQ(header_outcome(GetParam().data), GetParam().expected); }

// A wrong magic byte, a wrong chip or fewer than 24 bytes give "not for classic ESP32". A changed
// flash mode or size and frequency byte gives "header differs". Any damage to segments, the
// checksum or the digest gives the checksum reason.
INSTANTIATE_TEST_SUITE_P(
    Images, ImageHeader,
    ::testing::Values(
        Case{"Generated", firmware(), "accepted"},
        Case{"TinySegmentsAtOddAddresses", firmware({}, kitgen::SegmentShape::Tiny), "accepted"},
        Case{"Bootloader", kitgen::build_image(kitgen::bootloader_spec()), "accepted"},
        Case{"TwentyThreeBytes", Bytes(23, 0xE9), not_classic},
        Case{"WrongMagic", patched(firmware(), 0, 0xE8), not_classic},
        Case{"OtherChip", firmware([](ImageSpec& s) { s.chip_id = 9; }), not_classic},
        Case{"Flash80MHz", firmware([](ImageSpec& s) { s.flash_size_freq = 0x2F; }), header_differs},
        Case{"Flash8MB", firmware([](ImageSpec& s) { s.flash_size_freq = 0x30; }), header_differs},
        Case{"Qio", firmware([](ImageSpec& s) { s.flash_mode = 0; }), header_differs},
        Case{"NoAppendedDigest", firmware([](ImageSpec& s) { s.hash_appended = false; }), checksum_reason},
        Case{"SegmentByteChanged", patched(firmware(), 200, firmware()[200] ^ 0x5A), checksum_reason},
        Case{"DigestByteChanged", patched(firmware(), 4096 - 1, firmware()[4095] ^ 1), checksum_reason},
        // The digest covers the header: a header byte outside the checked fields keeps the
        // checksum valid and breaks the digest.
        Case{"HeaderByteChanged", patched(firmware(), 4, firmware()[4] ^ 1), checksum_reason},
        Case{"ChecksumByteChanged", patched(firmware(), 4096 - 33, firmware()[4096 - 33] ^ 1), checksum_reason}),
    [](const auto& info) { return info.param.name; });

// The last segment's data ends on a 16-byte boundary, and the checksum sits in the last byte of
// the 16 that follow; the 15 bytes before it must be zero.
TEST(ImageParser, AlignedSegmentsLeaveFifteenBytesOfFill) {
    const Bytes data = firmware();
    const auto image = esp::parse_image(data);
    const auto& last = image.segments.back();
    const std::size_t data_end = last.data_offset + last.length;
    EXPECT_EQ(data_end % 16, 0u);
    EXPECT_EQ(image.checksum_offset, data_end + 15);
    for (std::size_t i = data_end; i < image.checksum_offset; ++i) EXPECT_EQ(data[i], 0) << i;
    EXPECT_EQ(image.end, data.size());
}

// Segment 1 is only 4 bytes long at an address not aligned to 4, and the checksum must still
// match.
TEST(ImageParser, TinySegmentsKeepTheirOddLoadAddresses) {
    const auto image = esp::parse_image(firmware({}, kitgen::SegmentShape::Tiny));
    ASSERT_EQ(image.segments.size(), 4u);
    EXPECT_EQ(image.segments[1].length, 4u);
    EXPECT_EQ(image.segments[1].load_address, 0x3FFB0001u);
    EXPECT_EQ(image.segments[2].length, 8u);
    EXPECT_EQ(image.stored_checksum, image.computed_checksum);
}

// The checksum reads eight bytes at a time: segments of every length and at every alignment
// must still give the XOR of each byte.
TEST(ImageParser, ChecksumIsTheXorOfEverySegmentByte) {
    // A fixed byte pattern, so each XOR depends on the exact bytes covered.
    Bytes data(300);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
    // Offsets 0 to 8 cover every alignment modulo 8, and lengths 0 to 39 cover empty segments,
    // partial words and several whole words.
    for (std::size_t offset = 0; offset < 9; ++offset) {
        for (std::uint32_t length = 0; length < 40; ++length) {
            // The second segment starts at 200 + offset and is twice as long, so it never reaches
            // past 208 + 78 = 286 of the 300 bytes.
            const std::vector<esp::ImageSegment> segments{{0, offset, length}, {0, 200 + offset, length * 2}};
            std::uint8_t expected = esp::CHECKSUM_SEED;
            for (const auto& segment : segments)
                for (std::size_t i = 0; i < segment.length; ++i) expected ^= data[segment.data_offset + i];
            EXPECT_EQ(esp::image_checksum(data, segments), expected) << "offset " << offset << ", length " << length;
        }
    }
}

// 24 bytes leave only the header; 30 cut the first segment header; 100 leave 68 of its 3992 bytes;
// 4056 end before the checksum; 4095 cut the digest by one byte.
TEST(ImageParser, CutImagesGetTheParsersReason) {
    const Bytes whole = firmware();  // one 3992-byte segment, checksum at 4063, digest after it
    const struct {
        std::size_t size;
        const char* reason;
    } cases[] = {
        {24, "заголовок сегмента 0 в байте 24 обрезан"},
        {30, "заголовок сегмента 0 в байте 24 обрезан"},
        {100, "сегмент 0 в байте 32 объявляет длину 3992 байта, а осталось только 68 байт"},
        {4096 - 40, "байт контрольной суммы (смещение 4063) лежит за концом образа длиной 4056 байт"},
        {4096 - 1, "добавленный SHA-256 в байте 4064 обрезан"},
    };
    for (const auto& c : cases) {
        const Bytes data(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.size));
        EXPECT_EQ(header_outcome(data), "Неверная структура или контрольная сумма образа firmware.bin: " + std::string(c.reason))
            << c.size;
    }
}

// parse_image's own reasons, without the prefix validate_header adds: byte 1 holds the segment
// count and byte 23 the digest flag.
TEST(ImageParser, HeadersItCannotReadAreDescribed) {
    const struct {
        const char* name;
        Bytes data;
        const char* reason;
    } cases[] = {
        {"shorter than a header", Bytes(23, 0xE9), "образ длиной 23 байта короче своего заголовка (24 байта)"},
        {"wrong first byte", patched(firmware(), 0, 0xE8), "первый байт образа 0xe8, а должен быть 0xe9"},
        {"seventeen segments", patched(firmware(), 1, 17), "в образе объявлено сегментов: 17, а допустимо не больше 16"},
        {"digest flag 2", patched(firmware(), 23, 2), "флаг добавленного SHA-256 в байте 23 равен 2, а должен быть 0 или 1"},
    };
    for (const auto& c : cases) {
        try {
            esp::parse_image(c.data);
            ADD_FAILURE() << c.name << ": parsed";
        } catch (const esp::ImageFormatError& error) {
            EXPECT_STREQ(error.what(), c.reason) << c.name;
        }
    }
}

// A fixed-width read past the end says what it needed and where, with the participial phrase
// closed before the comparison.
TEST(Unpack, AReadPastTheEndSaysWhatItNeededAndWhere) {
    // Offset 4 reads the last four of the eight bytes; offset 6 needs up to 10 and fails; offset 9
    // lies beyond the end for any width.
    const Bytes eight(8, 0);
    EXPECT_EQ(unpack_u32(eight, 4), 0u);
    try {
        unpack_u32(eight, 6);
        ADD_FAILURE() << "read past the end";
    } catch (const Fault& fault) {
        EXPECT_EQ(fault.kind(), Fault::Kind::Unpack);
        EXPECT_EQ(fault.description(), "нужно 4 байта, начиная с позиции 6, а всего данных 8 байт");
    }
    EXPECT_THROW(unpack_u16(eight, 9), Fault);
}

// InstallError gives its text; a Fault is reduced to a word for its kind.
std::string descriptor_outcome(const Bytes& app, const std::string& version) {
    try {
        validate_descriptor(app, version);
        return "accepted";
    } catch (const InstallError& error) {
        return error.what();
    } catch (const Fault& fault) {
        return fault.kind() == Fault::Kind::Malformed ? "malformed" : fault.kind() == Fault::Kind::Unpack ? "unpack" : "fault";
    }
}

// Clears the whole 32-byte field and then writes the value, so a shorter value keeps zero bytes
// after it.
Bytes with_field(Bytes app, std::size_t at, const std::string& value) {
    std::fill(app.begin() + at, app.begin() + at + 32, 0);
    std::copy(value.begin(), value.end(), app.begin() + at);
    return app;
}

// Offset 48 holds the version and 80 the project name; the version must equal the release's
// exactly, so build metadata does not match.
TEST(AppDescriptor, VersionAndProjectRules) {
    const std::string mismatch = "Версия/проект внутри firmware.bin не совпадает с release.json.";
    const Bytes app = firmware();
    EXPECT_EQ(descriptor_outcome(app, "1.2.3"), "accepted");
    EXPECT_EQ(descriptor_outcome(app, "1.2.3+build.7"), mismatch);
    const std::string thirty_two(32, '7');
    // A version of all 32 bytes, with no zero byte after it, is still read whole.
    EXPECT_EQ(descriptor_outcome(with_field(app, 48, thirty_two), thirty_two), "accepted");
    // A trailing space and a shortened project name both count as a mismatch.
    EXPECT_EQ(descriptor_outcome(with_field(app, 80, "esp32_wifi_kestrahelm "), "1.2.3"), mismatch);
    EXPECT_EQ(descriptor_outcome(with_field(app, 80, "esp32_wifi_kestrahel"), "1.2.3"), mismatch);
    // 35 bytes are too few for the reader, so an unpack fault comes out instead of an
    // InstallError.
    EXPECT_EQ(descriptor_outcome(Bytes(35, 0), "1.2.3"), "unpack");
    // A wrong magic word wins over a non-ASCII version field.
    Bytes bad_version = with_field(app, 48, "\x80\x81");
    EXPECT_EQ(descriptor_outcome(bad_version, "1.2.3"), "malformed");
    // Byte 32 lies in the magic word, so breaking it gives a mismatch before the version field is
    // ever decoded.
    EXPECT_EQ(descriptor_outcome(patched(bad_version, 32, 0x33), "1.2.3"), mismatch);
    // Fields cut off by the end of the image are read as far as they reach.
    Bytes short_app(app.begin(), app.begin() + 53);
    EXPECT_EQ(descriptor_outcome(short_app, "1.2.3"), mismatch);  // project name cut off entirely
}

}  // namespace
}  // namespace lumivane
