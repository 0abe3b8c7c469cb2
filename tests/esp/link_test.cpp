// The client against scripted devices: garbage, split and broken frames, wrong lengths and
// digests, silence. Each must end in a clear error within its time-out, with the port closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "esp/chip_esp32.h"
#include "esp/connection.h"
#include "base/digest.h"
#include "esp/esp_error.h"
#include "esp/stub.h"
#include "scripted_port.h"
#include "serial/serial_error.h"
#include "support/death_test_temp.h"

namespace lumivane::esp {
namespace {

using testing::ScriptedPort;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A well-behaved loader for everything the tests do not script themselves: SYNC, registers
// of a classic ESP32 and the stub upload. extra() gets the first say on every frame.
ScriptedPort::Device loader(std::function<bool(const Bytes&, ScriptedPort&)> extra = {}) {
    // The returned device is called once per request frame the client sends. When extra returns
    // true, the frame counts as handled and nothing below runs; otherwise the switch answers it.
    return [extra](const Bytes& f, ScriptedPort& port) {
        if (extra && extra(f, port)) return;
        // Byte 1 of each request frame is the command; get_u32(f, 8) reads the first word after
        // the 8-byte header.
        auto op = static_cast<Op>(f[1]);
        switch (op) {
        case Op::Sync:
            // Eight answers to a single SYNC, with a value that depends on whether the stub has
            // started.
            for (int i = 0; i < 8; ++i) port.answer(f[1], port.stub ? 0 : 0x20120707);
            return;
        case Op::ReadReg: {
            std::uint32_t address = get_u32(f, 8);
            // Only CHIP_DETECT_MAGIC_REG and SPI_W0 read as non-zero; the SPI_W0 value is what the
            // tests later expect from flash_id().
            std::uint32_t value = address == esp32::CHIP_DETECT_MAGIC_REG ? esp32::CHIP_MAGIC : 0;
            if (address == esp32::SPI_W0) value = 0x001640EF;
            port.answer(f[1], value);
            return;
        }
        case Op::MemEnd:
            port.answer(f[1]);
            // From here on the port counts as running the stub, which changes the SYNC answers
            // above; OHAI is the greeting the client waits for after MEM_END.
            port.stub = true;
            port.send_frame(Bytes{'O', 'H', 'A', 'I'});
            return;
        // Any other command gets a plain success answer.
        default: port.answer(f[1]); return;
        }
    };
}

// shared outlives the port, so tests can still read open after rom, which owns the port, is
// destroyed.
struct Session {
    std::shared_ptr<ScriptedPort::Shared> shared;
    std::unique_ptr<Connection> rom;   // owns the port
    std::unique_ptr<Connection> stub;  // when started
};

// setup runs before detect_chip, so any bytes it queues are already waiting when the client first
// reads.
Session connect(ScriptedPort::Device device, std::function<void(ScriptedPort&)> setup = {}) {
    auto port = std::make_unique<ScriptedPort>(std::move(device));
    if (setup) setup(*port);
    // The shared state is taken before the port is moved into the bootloader.
    Session s{port->shared(), nullptr, nullptr};
    auto log = std::make_shared<NullLogger>();
    SerialBootloader bootloader(log, ConnectOptions{115200, false});
    // The last argument is the number of connection attempts; Connect tests below expect it in the
    // sentence as "попыток".
    s.rom = bootloader.detect_chip(std::move(port), "scripted", 1);
    return s;
}

// Every failure of a connection reaches the caller in the user's words, the technical
// detail (where fragment is looked for) on the line after them.
template <typename F>
EspError expect_failure(F&& f, EspError::Kind kind, const std::string& fragment) {
    // Runs f and checks the kind, that the error is worded, the exact layout of what(), and the
    // fragment in detail(); the error is returned so callers can check more.
    try {
        f();
    } catch (const EspError& e) {
        EXPECT_EQ(e.kind(), kind) << e.what();
        EXPECT_TRUE(e.worded()) << e.what();
        // what() must be exactly the sentence, a newline, "Подробности: " and the detail, nothing
        // else.
        EXPECT_EQ(std::string(e.what()), e.sentence() + "\nПодробности: " + e.detail());
        EXPECT_NE(e.detail().find(fragment), std::string::npos) << e.what();
        return e;
    }
    ADD_FAILURE() << "no failure";
    // Reached only when f did not throw; the returned error has an empty detail, so a caller's
    // further detail checks fail too.
    return EspError(kind, "");
}

// Reading one byte at a time, the client must skip boot text and a broken half frame before the
// answers, and put every answer back together from single bytes.
TEST(Link, AnswersSplitIntoSingleBytesBehindBootTextStillWork) {
    auto s = connect(loader(), [](ScriptedPort& p) {
        p.bytes_per_read = 1;
        p.send_raw(Bytes{'e', 't', 's', ' ', 'J', 'u', 'l', '\r', '\n', 0xC0, 0x55, 0xDB});  // noise, half a frame
    });
    EXPECT_EQ(s.rom->chip_name(), "ESP32");
    EXPECT_EQ(s.rom->flash_id(), 0x001640EFu);
    EXPECT_TRUE(s.shared->open);
    // Destroying rom closes the port it owns, which shared->open shows right after.
    s.rom.reset();
    EXPECT_FALSE(s.shared->open);
}

// Broken framing while the chip still prints its boot text is expected on every connection:
// the verbose log says so before what was skipped, and the connection goes on.
TEST(Link, NoiseWhileConnectingIsLoggedAsNormal) {
    // Collects every message line; stage and progress are ignored.
    struct Lines final : Logger {
        std::vector<std::string> lines;
        void message(std::string_view text) override { lines.emplace_back(text); }
        void stage(std::string_view) override {}
        void progress(std::uint64_t, std::uint64_t) override {}
    };
    auto log = std::make_shared<Lines>();
    // The note about noise goes to the verbose log, so the logger must be at Verbose to receive
    // it.
    log->set_verbosity(Verbosity::Verbose);
    // The flag lets the noise go out only before the first frame's answer; returning false leaves
    // every frame to the loader.
    bool noisy = true;
    auto port = std::make_unique<ScriptedPort>(loader([&noisy](const Bytes&, ScriptedPort& p) {
        // Before the first answer, a frame whose escape byte is followed by no valid escape.
        if (noisy) p.send_raw(Bytes{0xC0, 0xDB, 0x41, 0xC0});
        noisy = false;
        return false;
    }));
    SerialBootloader bootloader(log, ConnectOptions{115200, false});
    auto rom = bootloader.detect_chip(std::move(port), "scripted", 1);
    EXPECT_EQ(rom->chip_name(), "ESP32");
    const std::string prefix = "При подключении пропущены помехи (это нормально): ";
    // rfind(prefix, 0) == 0 tests that a line starts with the prefix; the note must appear exactly
    // once.
    const auto noted = std::count_if(log->lines.begin(), log->lines.end(),
                                     [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    EXPECT_EQ(noted, 1) << ::testing::PrintToString(log->lines);
}

TEST(Link, RomFailureStatusBecomesATextWithTheCode) {
    auto s = connect(loader([](const Bytes& f, ScriptedPort& p) {
        if (f[1] != static_cast<std::uint8_t>(Op::SpiAttach)) return false;
        // The fourth argument of answer is 0x05 here, and the expected detail names that same ROM
        // error code 0x05.
        p.answer(f[1], 0, {}, 0x05);
        return true;
    }));
    expect_failure([&] { s.rom->attach_flash(); }, EspError::Kind::Command,
                   "SPI_ATTACH: ошибка ROM 0x05, неверный формат принятого сообщения");
}

TEST(Link, ResponseWithAWrongLengthIsAProtocolError) {
    auto s = connect(loader([](const Bytes& f, ScriptedPort& p) {
        // Only the read of EFUSE_BLK0_BASE is tampered with, so chip detection during connect
        // reads its registers normally.
        if (f[1] != static_cast<std::uint8_t>(Op::ReadReg) || get_u32(f, 8) != esp32::EFUSE_BLK0_BASE) return false;
        // Byte 2 gives the data length as 9, while the frame has 8 header bytes and 4 data bytes.
        p.send_frame(Bytes{0x01, f[1], 0x09, 0x00, 0, 0, 0, 0, 0, 0, 0, 0});  // claims 9 data bytes, carries 4
        return true;
    }));
    expect_failure([&] { s.rom->chip_description(); }, EspError::Kind::Protocol, "объявлено данных 9 байт, пришло 4 байта");
}

TEST(Link, FrameWithoutAnEndIsRefusedWithoutWaitingOrBuffering) {
    auto s = connect(loader([](const Bytes& f, ScriptedPort& p) {
        if (f[1] != static_cast<std::uint8_t>(Op::ReadReg) || get_u32(f, 8) != esp32::EFUSE_BLK0_BASE) return false;
        // One opening 0xC0 and 99999 bytes with no closing one; the client must give up at 8192
        // bytes.
        Bytes endless(100000, 0x41);
        endless[0] = 0xC0;
        p.send_raw(endless);
        return true;
    }));
    auto started = Clock::now();
    expect_failure([&] { s.rom->mac(); }, EspError::Kind::Protocol, "кадр SLIP превысил 8192 байта без признака конца");
    // Well under the 3000 ms command time-out, so the refusal comes from the length, not from
    // waiting.
    EXPECT_LT(Clock::now() - started, milliseconds(1000));
}

TEST(Link, SilenceEndsInATimeoutNamingTheCommand) {
    auto s = connect(loader([](const Bytes& f, ScriptedPort&) {
        // Returning true for SPI_ATTACH with no answer leaves the client waiting.
        return f[1] == static_cast<std::uint8_t>(Op::SpiAttach);  // swallowed
    }));
    auto started = Clock::now();
    expect_failure([&] { s.rom->attach_flash(); }, EspError::Kind::Timeout, "нет ответа на SPI_ATTACH за 3000 мс");
    auto elapsed = Clock::now() - started;
    // The elapsed time must lie near the 3000 ms named in the detail, neither failing early nor
    // waiting much longer.
    EXPECT_GE(elapsed, milliseconds(2900));
    EXPECT_LT(elapsed, milliseconds(3600));
}

// An answer lost in an overrun shows as no answer: the driver's report of the overrun goes
// into the detail of that failure, once.
TEST(Link, ReceiveFaultsTheDriverReportedGoIntoTheFailure) {
    auto s = connect(loader([](const Bytes& f, ScriptedPort& p) {
        if (f[1] != static_cast<std::uint8_t>(Op::SpiAttach)) return false;
        // The driver's report is set when the answer is lost, so the timeout that follows is the
        // failure it goes into.
        p.receive_faults = "драйвер порта сообщил об ошибках приёма: переполнение приёмника адаптера (CE_OVERRUN)";
        return true;  // the answer is lost
    }));
    const EspError e = expect_failure([&] { s.rom->attach_flash(); }, EspError::Kind::Timeout,
                                      "нет ответа на SPI_ATTACH за 3000 мс");
    // The report is appended to the timeout detail after "; ".
    EXPECT_NE(e.detail().find("; драйвер порта сообщил об ошибках приёма: переполнение приёмника адаптера (CE_OVERRUN)"),
              std::string::npos)
        << e.detail();
    // Taking the report again gives nothing, since the failure already took it.
    EXPECT_EQ(s.rom->port().take_receive_faults(), "") << "reported once";
}

TEST(Link, EndlessGarbageEndsInATimeoutNotAHang) {
    // Shared between the port's idle hook and the device: the flood starts only once SPI_ATTACH
    // arrives, so connecting is unaffected.
    std::shared_ptr<bool> flood = std::make_shared<bool>(false);
    auto port_setup = [flood](ScriptedPort& p) {
        // Each read that finds nothing pending gets 512 'z' bytes once the flood is on, so data
        // never stops coming.
        p.on_idle_read = [flood, &p] {
            if (*flood) p.send_raw(Bytes(512, 'z'));
        };
    };
    auto s = connect(loader([flood](const Bytes& f, ScriptedPort&) {
                         if (f[1] != static_cast<std::uint8_t>(Op::SpiAttach)) return false;
                         *flood = true;
                         return true;
                     }),
                     port_setup);
    auto started = Clock::now();
    expect_failure([&] { s.rom->attach_flash(); }, EspError::Kind::Timeout, "вне кадров получено");
    // The flood must not extend the time-out: the timeout still comes within 3600 ms and counts
    // the bytes received outside frames.
    EXPECT_LT(Clock::now() - started, milliseconds(3600));
}

// The stub's READ_FLASH stream, scripted: packets as given, then the digest as given.
struct ReadScript {
    // Each packet goes out as one frame; without a digest, none follows the packets.
    std::vector<Bytes> packets;
    std::optional<Bytes> digest;
};

Session connect_with_read(ReadScript script) {
    // The script and the index of the next frame to send, shared across calls of the device.
    auto state = std::make_shared<std::pair<ReadScript, std::size_t>>(std::move(script), 0);
    auto s = connect(loader([state](const Bytes& f, ScriptedPort& p) {
        auto& [script, next] = *state;
        // A 4-byte frame is taken as the client's acknowledgement of a packet; each one, like the
        // READ_FLASH request, sends the next frame.
        bool ack = f.size() == 4;
        if (f.size() >= 8 && f[0] == 0 && f[1] == static_cast<std::uint8_t>(Op::ReadFlash)) {
            p.answer(f[1]);
        } else if (!ack) {
            return false;
        }
        // Trace with two packets: the request sends packet 0, the first ack packet 1, the second
        // ack the digest, and later acks get nothing.
        if (next < script.packets.size())
            p.send_frame(script.packets[next++]);
        else if (next++ == script.packets.size() && script.digest)
            p.send_frame(*script.digest);
        return true;
    }));
    // Starts the stub so tests can read through s.stub directly.
    s.stub = s.rom->run_stub();
    return s;
}

Bytes pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    // Byte i is seed + 13 i cut to 8 bits; seed 1 gives 1, 14, 27, …
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 13);
    return b;
}

TEST(ReadStream, CompleteStreamWithItsDigestIsReturnedWhole) {
    // 4096 + 1000 = 5096 bytes, sent as a full packet and a short last one.
    Bytes a = pattern(4096, 1), b = pattern(1000, 2);
    Bytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    Md5 digest = md5(all);
    auto state = std::make_shared<int>(0);
    auto device = loader([state, a, b, digest](const Bytes& f, ScriptedPort& p) {
        if (f.size() >= 8 && f[0] == 0 && f[1] == static_cast<std::uint8_t>(Op::ReadFlash)) {
            p.answer(f[1]);
            p.send_frame(a);
            return true;
        }
        if (f.size() != 4) return false;
        // The first ack brings the second packet, every later ack the digest.
        if (++*state == 1) p.send_frame(b);
        else p.send_frame(Bytes(digest.begin(), digest.end()));
        return true;
    });
    auto s = connect(device);
    auto stub = s.rom->run_stub();
    EXPECT_TRUE(stub->is_stub());
    EXPECT_EQ(stub->read_flash(0, static_cast<std::uint32_t>(all.size())), all);
}

TEST(ReadStream, FaultsInTheStreamAreIntegrityErrors) {
    // 4096 + 904 = 5000 bytes are asked for in every case.
    Bytes full = pattern(4096, 3), tail = pattern(904, 4);
    Bytes all = full;
    all.insert(all.end(), tail.begin(), tail.end());
    Md5 good = md5(all);
    Bytes bad_digest(good.begin(), good.end());
    // Flipping the first byte makes the digest differ from the MD5 of the data.
    bad_digest[0] ^= 0xFF;
    struct Case {
        const char* name;
        ReadScript script;
        EspError::Kind kind;
        const char* fragment;
    };
    // A 100-byte packet while data remains, 1000 bytes when only 904 remain, a flipped digest, and
    // a 15-byte digest.
    const Case cases[] = {
        {"short packet before the end", {{pattern(100, 1), tail}, std::nullopt}, EspError::Kind::Integrity, "до конца данных пришёл короткий пакет длиной 100 байт"},
        {"more data than asked", {{full, pattern(1000, 5)}, std::nullopt}, EspError::Kind::Integrity, "пакет длиной 1000 байт, а осталось получить 904 байта"},
        {"wrong digest", {{full, tail}, bad_digest}, EspError::Kind::Integrity, "MD5 принятых данных"},
        {"digest of the wrong length", {{full, tail}, Bytes(15, 0)}, EspError::Kind::Integrity, "MD5 после данных длиной 15 байт вместо 16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = connect_with_read(c.script);
        expect_failure([&] { s.stub->read_flash(0, static_cast<std::uint32_t>(all.size())); }, c.kind, c.fragment);
    }
}

TEST(ReadStream, MissingPacketIsATimeoutWithinThePacketTimeOut) {
    // One 4096-byte packet and then silence, against a request for 8192 bytes.
    auto s = connect_with_read({{pattern(4096, 1)}, std::nullopt});
    auto started = Clock::now();
    expect_failure([&] { s.stub->read_flash(0x1000, 8192); }, EspError::Kind::Timeout,
                   "чтение flash с адреса 0x00001000, получено 4096 байт из 8192: нет данных");
    // The timeout must come within 4000 ms and report how much arrived of how much was asked.
    EXPECT_LT(Clock::now() - started, milliseconds(4000));
}

TEST(Connect, NoLoaderAnswersGivesTheAttemptsAndADiagnosis) {
    // A chip that restarts into its application at every reset and ignores SYNC.
    auto port = std::make_unique<ScriptedPort>([](const Bytes&, ScriptedPort&) {});
    auto shared = port->shared();
    ScriptedPort* raw = port.get();
    // Called whenever the client sets DTR and RTS; with the port open and both lines low, the chip
    // prints its boot text.
    port->on_lines = [raw](bool dtr, bool rts) {
        if (raw->is_open() && !dtr && !rts) {
            std::string boot = "ets Jul 29 2019 12:21:46\r\n\r\nrst:0x1 (POWERON_RESET),boot:0x13 (SPI_FAST_FLASH_BOOT)\r\n";
            raw->send_raw(Bytes(boot.begin(), boot.end()));
        }
    };
    SerialBootloader bootloader(std::make_shared<NullLogger>());
    EspError e = expect_failure([&] { bootloader.detect_chip(std::move(port), "scripted", 2); }, EspError::Kind::Connect,
                                "rst:0x1 (POWERON_RESET),boot:0x13 (SPI_FAST_FLASH_BOOT)");
    EXPECT_EQ(e.sentence().rfind("Модуль не перешёл в режим прошивки (download): после сброса запускалась прошивка из flash "
                                 "(попыток: 2).", 0), 0u)
        << e.sentence();
    EXPECT_FALSE(shared->open);
    // Two attempts and a single opening: the port is opened once for both attempts and closed at
    // the end.
    EXPECT_EQ(shared->opened, 1);
}

// Text without the ROM's boot line may be the firmware, or another device on a wrongly chosen
// port: the sentence says both and claims no firmware start it cannot know of.
TEST(Connect, TextWithoutABootLineMayBeAnotherDevice) {
    auto port = std::make_unique<ScriptedPort>([](const Bytes&, ScriptedPort&) {});
    ScriptedPort* raw = port.get();
    // As above, but the text has no boot line.
    port->on_lines = [raw](bool dtr, bool rts) {
        if (raw->is_open() && !dtr && !rts) {
            const std::string reading = "temperature: 21.5 C\r\nhumidity: 40 %\r\n";
            raw->send_raw(Bytes(reading.begin(), reading.end()));
        }
    };
    SerialBootloader bootloader(std::make_shared<NullLogger>());
    EspError e = expect_failure([&] { bootloader.detect_chip(std::move(port), "scripted", 1); }, EspError::Kind::Connect,
                                "после сброса получено");
    EXPECT_EQ(e.sentence().rfind("Модуль не ответил (попыток: 1): вместо ответа в режиме прошивки (download) пришёл "
                                 "текст. Так бывает, когда запустилась прошивка из flash или выбран порт другого "
                                 "устройства.", 0), 0u)
        << e.sentence();
    // With no boot line seen, the sentence must not say that firmware started.
    EXPECT_EQ(e.sentence().find("запускалась прошивка"), std::string::npos) << e.sentence();
    // What the device said is quoted as the user's texts quote it.
    EXPECT_NE(e.detail().find(": «temperature: 21.5 C / humidity: 40 %"), std::string::npos) << e.detail();
}

TEST(Connect, StubThatNeverGreetsIsATimeout) {
    auto s = connect(loader([](const Bytes& f, ScriptedPort& p) {
        if (f[1] != static_cast<std::uint8_t>(Op::MemEnd)) return false;
        p.answer(f[1]);
        return true;
    }));
    // MEM_END is answered but no OHAI follows, so starting the stub must time out.
    expect_failure([&] { s.rom->run_stub(); }, EspError::Kind::Timeout, "после MEM_END нет приветствия OHAI");
}

struct MemEndCase {
    const char* name;
    std::function<void(ScriptedPort&)> start;  // what the chip sends after MEM_END
    std::optional<EspError::Kind> failure;
    const char* fragment;
};

TEST(Connect, StubStartsWhateverBecameOfTheAnswerToMemEnd) {
    auto answer = [](std::uint8_t error) {
        // A ROM answer to MEM_END with the given error byte, SLIP-encoded as it would go over the
        // wire.
        return slip_encode(response_packet(static_cast<std::uint8_t>(Op::MemEnd), 0, {}, error, Loader::Rom));
    };
    const Bytes greeting = slip_encode(Bytes{'O', 'H', 'A', 'I'});
    // Three cases start the stub and two fail.
    const MemEndCase cases[] = {
        {"answer cut short runs into the greeting",
         [&](ScriptedPort& p) {
             Bytes cut = answer(0);
             // Losing the last 3 bytes leaves the answer without its end, so the greeting's bytes
             // follow straight on from it.
             cut.resize(cut.size() - 3);
             p.send_raw(cut);
             p.send_raw(greeting);
         },
         std::nullopt, ""},
        {"no answer", [&](ScriptedPort& p) { p.send_raw(greeting); }, std::nullopt, ""},
        {"greeting split into single bytes after the answer",
         [&](ScriptedPort& p) {
             p.bytes_per_read = 1;
             p.send_raw(answer(0));
             p.send_raw(greeting);
         },
         std::nullopt, ""},
        {"failure answer", [&](ScriptedPort& p) { p.send_raw(answer(0x05)); }, EspError::Kind::Command,
         "MEM_END: ошибка ROM 0x05"},
        {"answer but no greeting", [&](ScriptedPort& p) { p.send_raw(answer(0)); }, EspError::Kind::Timeout,
         "после MEM_END нет приветствия OHAI за 3000 мс; после MEM_END получено 14 байт"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto start = c.start;
        auto s = connect(loader([start](const Bytes& f, ScriptedPort& p) {
            if (f[1] != static_cast<std::uint8_t>(Op::MemEnd)) return false;
            start(p);
            // Later frames are answered as by the stub.
            p.stub = true;
            return true;
        }));
        if (!c.failure) {
            auto stub = s.rom->run_stub();
            EXPECT_TRUE(stub->is_stub());
            // flash_id only works if the stub answers commands after its greeting.
            EXPECT_EQ(stub->flash_id(), 0x001640EFu);  // the stub answers commands after the greeting
        } else {
            expect_failure([&] { s.rom->run_stub(); }, *c.failure, c.fragment);
        }
    }
}

// Rebuilds the upload from the MEM_DATA frames and checks it against the pinned stub.
TEST(Connect, StubUploadCarriesThePinnedStubInChecksummedBlocks) {
    auto uploaded = std::make_shared<Bytes>();
    auto entry = std::make_shared<std::uint32_t>(0);
    auto s = connect(loader([uploaded, entry](const Bytes& f, ScriptedPort&) {
        if (f[1] == static_cast<std::uint8_t>(Op::MemData)) {
            // The payload follows the 8-byte header and a 16-byte block header; byte 4 of the
            // header must hold its checksum.
            Bytes payload(f.begin() + 8 + 16, f.end());
            EXPECT_EQ(f[4], checksum(payload));
            uploaded->insert(uploaded->end(), payload.begin(), payload.end());
        }
        // The entry point is read from the second word of MEM_END's data.
        if (f[1] == static_cast<std::uint8_t>(Op::MemEnd)) *entry = get_u32(f, 12);
        // Returning false lets the loader still answer every frame normally.
        return false;
    }));
    s.rom->run_stub();
    const FlasherStub& stub = pinned_stub();
    Bytes expected = stub.text;
    // Expected is the stub's text followed by its data, in that order.
    expected.insert(expected.end(), stub.data.begin(), stub.data.end());
    EXPECT_EQ(*uploaded, expected);
    EXPECT_EQ(*entry, stub.entry);
}

TEST(Connection, OperationsAfterTheScopeFailClearly) {
    auto s = connect(loader());
    auto stub = s.rom->run_stub();
    // The stub uses the port owned by rom, so closing rom leaves the stub's calls failing with a
    // Port error.
    s.rom.reset();
    EXPECT_FALSE(s.shared->open);
    expect_failure([&] { stub->flash_id(); }, EspError::Kind::Port, "уже закрыто");
}

TEST(Connection, WritesRefuseUnknownSettingsAndUnalignedOffsets) {
    auto s = connect(loader());
    Bytes image(16, 0);
    FlashImage unaligned{0x1001, image};
    // 0x1001 is not a multiple of 4 KiB, so the image is refused before anything is sent.
    expect_failure([&] { s.rom->write_images(std::span(&unaligned, 1), {}); }, EspError::Kind::Argument,
                   "не с начала сектора 4 КиБ");
    FlashImage ok{0x1000, image};
    expect_failure([&] { s.rom->write_images(std::span(&ok, 1), FlashSettings{"fast", "4MB", "40m"}); },
                   EspError::Kind::Argument, "неизвестный режим flash «fast»");
    Bytes big(2 << 20, 0);
    // 15 MiB + 2 MiB = 17 MiB, past the 16 MB limit.
    FlashImage beyond{15u << 20, big};
    expect_failure([&] { s.rom->write_images(std::span(&beyond, 1), {}); }, EspError::Kind::Argument, "выходит за 16 МБ");
}

TEST(ConnectDeathTest, ForbiddenOpeningReachesTheCallerInItsOwnWords) {
    const lumivane::testing::DeathTestTemp ascii_temp;
    // Runs in a child process; the exit code tells the outcomes apart: 0 for a SerialError with
    // exactly the forbidding text, 3 for other text, 4 for any other exception, 5 for no
    // exception.
    EXPECT_EXIT(
        {
            serial::forbid_opening("Self-test must never open serial ports");
            SerialBootloader bootloader(std::make_shared<NullLogger>());
            try {
                bootloader.detect_chip("rfc2217://127.0.0.1:9", 3);
            } catch (const serial::SerialError& e) {
                std::exit(std::string(e.what()) == "Self-test must never open serial ports" ? 0 : 3);
            } catch (...) {
                std::exit(4);
            }
            std::exit(5);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace lumivane::esp
