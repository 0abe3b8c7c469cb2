// The stub's flash read window through the virtual module: the client's window against the
// chip's 128-byte receive FIFO, and the stream's own rules for acknowledgements, spoken
// directly on the port.
#include <gtest/gtest.h>

#include <optional>

#include "base/digest.h"
#include "esp/link.h"
#include "module_fixture.h"
#include "test_image.h"

namespace lumivane::esp {
namespace {

using namespace testing;
using std::chrono::milliseconds;
using virtual_module::Options;

constexpr std::uint32_t PACKET = READ_PACKET;

// Flash whose first bytes are firmware-like, so the stream carries bytes that need escaping.
struct PrefilledModule {
    explicit PrefilledModule(Options options, std::size_t filled) : content(firmware_like(filled, 17)) {
        Bytes flash(options.flash_bytes, 0xFF);
        std::copy(content.begin(), content.end(), flash.begin());
        file.write(flash);
        options.flash_file = file.path;
        module.emplace(options);
    }
    TemporaryFile file{"read-window"};
    Bytes content;
    std::optional<Module> module;
};

struct WindowCase {
    const char* name;
    std::uint32_t window;   // bytes, as READ_FLASH asks for them
    std::uint32_t packets;  // read length in packets
    bool completes;
    std::uint32_t most_in_flight;  // what the module then had on its way at most
};

TEST(ReadWindow, ClientWindowsAgainstTheStubsReceiveFifo) {
    const WindowCase cases[] = {
        {"window of 64 bytes: one packet at a time", 64, 16, true, PACKET},
        {"one packet", PACKET, 16, true, PACKET},
        {"the client's own window", READ_WINDOW_PACKETS * PACKET, 16, true, READ_WINDOW_PACKETS * PACKET},
        // The stub sends the whole read before it reads a single acknowledgement; the first
        // 128 bytes of them fit, the rest is lost, and the frame cut by the loss breaks the
        // stream: the stub gives up and the client waits in vain.
        {"a window whose acknowledgements overflow the FIFO", 64 * PACKET, 64, false, 64 * PACKET},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Options o = module_options();
        o.adapter = "ftdi";  // the latency timer that a one-packet window pays for every packet
        o.pacing = true;
        PrefilledModule p(o, c.packets * PACKET);
        Module& m = *p.module;
        SerialBootloader bootloader(m.log, ConnectOptions{.read_window = c.window});
        {
            auto rom = bootloader.detect_chip(m.vm.url(), 3);
            auto stub = rom->run_stub();
            stub->attach_flash();
            stub->change_baud(921600);
            if (c.completes) {
                EXPECT_TRUE(stub->read_flash(0, c.packets * PACKET) == p.content);
            } else {
                try {
                    stub->read_flash(0, c.packets * PACKET);
                    ADD_FAILURE() << "read succeeded";
                } catch (const EspError& e) {
                    EXPECT_EQ(e.kind(), EspError::Kind::Timeout) << e.what();
                    EXPECT_EQ(e.sentence(),
                              "Модуль перестал отвечать во время чтения flash. Проверьте кабель USB и питание модуля и "
                              "повторите. Скорость 115200 выбирается в списке справа от «Обновить».");
                }
            }
        }
        if (!c.completes) {
            // The port was closed: the module serves the next client.
            auto again = m.connect();
            auto stub = again->run_stub();
            EXPECT_TRUE(stub->read_flash(0, PACKET) == Bytes(p.content.begin(), p.content.begin() + PACKET));
        }
        m.vm.stop();
        const auto figures = m.vm.chip().read_figures();
        EXPECT_EQ(figures.most_in_flight, c.most_in_flight);
        if (c.completes) {
            EXPECT_EQ(figures.bytes_lost, 0u);
            EXPECT_EQ(figures.abandoned, 0u);
        } else {
            EXPECT_GT(figures.bytes_lost, 0u);
            EXPECT_EQ(figures.abandoned, 1u);
        }
    }
}

// The client's window stays within half the FIFO even when every byte of every
// acknowledgement it can have waiting needs an escape.
TEST(ReadWindow, TheClientsWindowLeavesHalfTheFifoInTheWorstCase) {
    Bytes worst = slip_encode(words({0xC0DBC0DB}));
    EXPECT_EQ(worst.size(), READ_ACK_MAX_ON_WIRE);
    EXPECT_LE(READ_WINDOW_PACKETS * worst.size(), STUB_RX_FIFO / 2);
    EXPECT_GE(READ_WINDOW_PACKETS, 2u) << "one packet in flight pays the whole round trip for each";
}

// A READ_FLASH stream started by hand on the stub's port, over flash that begins with the
// firmware-like bytes it reads.
struct HandDrivenRead {
    HandDrivenRead(std::uint32_t length, std::uint32_t window) : p(module_options(), length) {
        rom = p.module->connect();
        stub = rom->run_stub();
        stub->attach_flash();
        link.emplace(stub->port(), quiet);
        link->command(Op::ReadFlash, words({0, length, PACKET, window}), Loader::Stub, milliseconds(3000));
    }
    std::optional<Bytes> next_frame(milliseconds within = milliseconds(3000)) { return link->receive_frame(Clock::now() + within); }
    void acknowledge(std::uint32_t total) { link->send_frame(words({total})); }

    PrefilledModule p;
    std::unique_ptr<Connection> rom, stub;
    NullLogger quiet;
    std::optional<Link> link;
};

// Each step takes so many packets and then sends one acknowledgement.
struct Step {
    std::uint32_t packets;
    std::uint32_t ack;
};
struct AckCase {
    const char* name;
    std::uint32_t window;
    std::vector<Step> steps;
    std::uint32_t digest_of;  // the stream then ends with the MD5 of this many bytes
};

TEST(ReadWindow, AcknowledgementsAreRunningTotalsAndOnlyTheLatestCounts) {
    constexpr std::uint32_t LENGTH = 8 * PACKET;
    const AckCase cases[] = {
        {"every packet acknowledged with the running total", 2 * PACKET,
         {{1, PACKET}, {1, 2 * PACKET}, {1, 3 * PACKET}, {1, 4 * PACKET}, {1, 5 * PACKET}, {1, 6 * PACKET},
          {1, 7 * PACKET}, {1, 8 * PACKET}},
         LENGTH},
        {"one above the bytes sent ends the stream", 2 * PACKET, {{2, 2 * PACKET + 1}}, 2 * PACKET},
        {"ended early after the window moved on", 2 * PACKET, {{2, PACKET}, {1, 3 * PACKET + 1}}, 3 * PACKET},
        // One total for two packets lets two more go. The lower total that follows is then
        // the one that counts: it is no packet's acknowledgement, so nothing comes for it and
        // the next frame is the digest.
        {"a lower total after a higher one", 2 * PACKET, {{2, 2 * PACKET}, {2, PACKET}, {0, 4 * PACKET + 1}}, 4 * PACKET},
        {"a window of 64 bytes: one packet per acknowledgement", 64, {{1, PACKET}, {1, 2 * PACKET + 1}}, 2 * PACKET},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandDrivenRead read(LENGTH, c.window);
        Bytes received;
        for (const Step& step : c.steps) {
            for (std::uint32_t i = 0; i < step.packets; ++i) {
                auto frame = read.next_frame();
                ASSERT_TRUE(frame) << "packet " << received.size() / PACKET << " missing";
                ASSERT_EQ(frame->size(), PACKET);
                received.insert(received.end(), frame->begin(), frame->end());
            }
            read.acknowledge(step.ack);
        }
        auto digest = read.next_frame();
        ASSERT_TRUE(digest);
        const Bytes& content = read.p.content;
        EXPECT_TRUE(received == Bytes(content.begin(), content.begin() + c.digest_of));
        Md5 expected = md5(std::span(content.data(), c.digest_of));
        EXPECT_EQ(to_hex(*digest), to_hex(expected)) << "frame of " << digest->size() << " bytes instead of the digest";
        // The stub is back at its commands.
        EXPECT_EQ(read.stub->flash_id() & 0xFF, 0xEFu);
    }
}

TEST(ReadWindow, ABrokenAcknowledgementEndsTheStreamWithoutAWord) {
    HandDrivenRead read(4 * PACKET, PACKET);
    ASSERT_TRUE(read.next_frame());
    read.link->send_frame(Bytes{0x00, 0x10});  // two bytes where the stub reads four
    EXPECT_FALSE(read.next_frame(milliseconds(300)));
    EXPECT_EQ(read.stub->flash_id() & 0xFF, 0xEFu);
}

}  // namespace
}  // namespace lumivane::esp
