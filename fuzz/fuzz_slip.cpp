// The bootloader client's receive side: SLIP framing, loader responses and the flash read
// stream, fed with what a device might send.
//
// Input: a 5-byte header, then the bytes the device sends.
//   [0] operation (see OPERATIONS), [1] bit 0: the flasher stub answers (else the ROM),
//   [2] the most one serial read returns (0: no limit), [3..4] a length, little-endian.
// The codec operation reads the rest as payloads instead and checks that framing and
// unframing give them back. Operation 8 waits for SYNC answers as while connecting.
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "esp/esp_error.h"
#include "esp/loader_session.h"
#include "esp/slip.h"
#include "feed_port.h"

namespace {

using namespace lumivane::esp;
using lumivane::Bytes;

constexpr std::size_t HEADER = 5;
constexpr std::uint32_t IMAGE_OFFSET = 0x10000;

enum Operation : std::uint8_t { ReadFlash, VerifyImage, ChipQueries, FlashId, AttachFlash, RunStub, WriteImage, Codec, Synchronise };
constexpr std::uint8_t OPERATIONS = 9;

// The image that the verify and write operations hand over: as many erased bytes as asked,
// which is what a blank module holds.
Bytes image_of(std::uint16_t length) { return Bytes(length, 0xFF); }

void run(Operation operation, Loader loader, std::span<const std::uint8_t> stream, std::size_t piece,
         std::uint16_t length) {
    auto session = std::make_shared<LoaderSession>();
    session->port = std::make_unique<lumivane::fuzzing::FeedPort>(stream, piece);
    session->port->open("fuzz");
    session->logger = std::make_shared<NullLogger>();
    session->link = std::make_unique<Link>(*session->port, *session->logger);
    session->device = "fuzz";
    session->loader = loader;
    session->chip = "ESP32";
    LoaderConnection connection(session, true);

    switch (operation) {
    case ReadFlash: {
        const Bytes data = connection.read_flash(0, length);
        if (data.size() != length) __builtin_trap();
        break;
    }
    case VerifyImage: {
        const Bytes image = image_of(length);
        const FlashImage images[] = {{IMAGE_OFFSET, image}};
        connection.verify_images(images, FlashSettings{});
        break;
    }
    case ChipQueries:
        connection.chip_description();
        connection.secure_boot_enabled();
        connection.flash_encryption_enabled();
        connection.mac();
        break;
    case FlashId: connection.flash_id(); break;
    case AttachFlash: connection.attach_flash(); break;
    case RunStub: {
        const auto stub = connection.run_stub();
        if (!stub->is_stub()) __builtin_trap();
        break;
    }
    case WriteImage: {
        const Bytes image = image_of(length);
        const FlashImage images[] = {{IMAGE_OFFSET, image}};
        connection.write_images(images, FlashSettings{});
        break;
    }
    case Synchronise: {
        // As while connecting: boot text and broken frames around the SYNC answers are
        // passed over, and the loader answers SYNC up to eight times.
        Link& link = *session->link;
        link.set_tolerant(true);
        for (int answers = 0; answers < 8; ++answers)
            if (!link.wait_response(Op::Sync, Loader::Rom, Clock::now() + std::chrono::seconds(60))) __builtin_trap();
        break;
    }
    case Codec: break;
    }
}

// Every payload of at most the decoder's limit comes back whole from its own frame, in
// order, with nothing left over; bytes outside frames never become a frame.
void check_codec(std::span<const std::uint8_t> rest, std::size_t piece) {
    std::vector<Bytes> payloads;
    while (rest.size() >= 2) {
        const std::size_t size = std::min<std::size_t>(rest[0] | rest[1] << 8, rest.size() - 2);
        payloads.emplace_back(rest.begin() + 2, rest.begin() + 2 + static_cast<std::ptrdiff_t>(size));
        rest = rest.subspan(2 + size);
    }
    Bytes wire{'b', 'o', 'o', 't'};
    std::vector<Bytes> expected;
    for (const Bytes& payload : payloads) {
        if (payload.empty()) continue;  // an empty frame is how a receiver resynchronises
        const Bytes frame = slip_encode(payload);
        wire.insert(wire.end(), frame.begin(), frame.end());
        expected.push_back(payload);
    }
    SlipDecoder decoder(0x10000);
    std::deque<Bytes> frames;
    const std::size_t step = piece == 0 ? wire.size() + 1 : piece;
    for (std::size_t at = 0; at < wire.size(); at += step)
        decoder.feed(std::span(wire).subspan(at, std::min(step, wire.size() - at)), frames);
    if (frames.size() != expected.size() || decoder.inside_frame() || decoder.noise_count() != 4) __builtin_trap();
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (frames[i] != expected[i]) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < HEADER) return 0;
    const auto operation = static_cast<Operation>(data[0] % OPERATIONS);
    const Loader loader = (data[1] & 1) ? Loader::Stub : Loader::Rom;
    const std::size_t piece = data[2];
    // Lengths up to 16 KiB: four read packets and a short one are every case of the stream.
    const auto length = static_cast<std::uint16_t>((data[3] | data[4] << 8) & 0x3FFF);
    const std::span<const std::uint8_t> stream(data + HEADER, size - HEADER);
    if (operation == Codec) {
        check_codec(stream, piece);
        return 0;
    }
    try {
        run(operation, loader, stream, piece, length);
    } catch (const EspError&) {
        // Every way a device can fail the client is an EspError that says what happened.
    }
    return 0;
}
