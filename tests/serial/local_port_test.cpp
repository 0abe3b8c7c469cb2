// The local port layer through the real system calls, on a pseudo-terminal that the test
// holds the master of: settings, the read rule, discarding, exclusive use, the failures a
// user meets, and a line that is cut while a read waits.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <numeric>
#include <thread>

#include "base/bytes.h"
#include "serial/port_list.h"
#include "serial/serial_error.h"
#include "serial/serial_port.h"
#include "support/serial_failure.h"
#include "virtual-module/pseudo_terminal.h"

namespace lumivane::serial {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using virtual_module::PseudoTerminal;

Bytes pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return bytes;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The device's side: what the port wrote, gathered until `size` bytes or the limit.
Bytes take_from_port(PseudoTerminal& pty, std::size_t size, std::chrono::milliseconds limit = 5s) {
    Bytes got;
    std::uint8_t buffer[4096];
    const auto deadline = Clock::now() + limit;
    while (got.size() < size && Clock::now() < deadline) {
        if (!pty.wait(10ms, false).readable) continue;
        const std::size_t n = pty.read(buffer, sizeof buffer);
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

void give_to_port(PseudoTerminal& pty, const Bytes& bytes) {
    std::size_t sent = 0;
    const auto deadline = Clock::now() + 5s;
    while (sent < bytes.size() && Clock::now() < deadline) {
        sent += pty.write(std::span(bytes).subspan(sent));
        if (sent < bytes.size()) pty.wait(10ms, true);
    }
    ASSERT_EQ(sent, bytes.size());
}

// Reads until `size` bytes came or a read returned nothing.
Bytes read_from(SerialPort& port, std::size_t size) {
    Bytes got;
    while (got.size() < size) {
        Bytes part = port.read(size - got.size());
        if (part.empty()) break;
        got.insert(got.end(), part.begin(), part.end());
    }
    return got;
}

std::unique_ptr<SerialPort> open_port(const std::string& device, std::uint32_t baud = 115200,
                                      std::chrono::milliseconds timeout = 500ms) {
    auto port = create_port();
    port->set_baud_rate(baud);
    port->set_read_timeout(timeout);
    port->set_lines(false, false);
    port->open(device);
    return port;
}

using testing::serial_failure_of;

struct LocalPort : ::testing::Test {
    PseudoTerminal pty;
};

TEST_F(LocalPort, OpensRaw8N1WithoutFlowControlAndCarriesBytesBothWays) {
    auto port = open_port(pty.device(), 921600);
    EXPECT_TRUE(port->is_open());
    EXPECT_EQ(port->device(), pty.device());
    EXPECT_TRUE(pty.peer_open());
    EXPECT_EQ(pty.peer_baud(), 921600u);
    termios t{};
    ASSERT_EQ(tcgetattr(pty.master(), &t), 0);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    // The lines drop when the device is closed for the last time, also after a crash.
    EXPECT_NE(t.c_cflag & HUPCL, 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_NE(t.c_cflag & CREAD, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);

    // More than the terminal buffers either way, with every byte value, in both directions.
    const Bytes out = pattern(200 * 1024, 1);
    Bytes arrived;
    std::thread device([&] { arrived = take_from_port(pty, out.size()); });
    port->write(out);
    port->flush();
    device.join();
    EXPECT_EQ(arrived, out);

    const Bytes in = pattern(200 * 1024, 2);
    std::thread sender([&] { give_to_port(pty, in); });
    EXPECT_EQ(read_from(*port, in.size()), in);
    sender.join();

    port->set_baud_rate(115200);
    EXPECT_EQ(pty.peer_baud(), 115200u);
    EXPECT_EQ(port->baud_rate(), 115200u);
    port->close();
    EXPECT_FALSE(port->is_open());
}

TEST_F(LocalPort, ReadWaitsAtMostItsTimeOutForTheFirstByteThenReturnsWhatArrived) {
    auto port = open_port(pty.device(), 115200, 300ms);
    std::uint8_t buffer[64];

    auto started = Clock::now();
    EXPECT_EQ(port->read(buffer, sizeof buffer), 0u);
    EXPECT_GE(Clock::now() - started, 290ms);

    // No time-out: it answers at once. The bound only has to tell that from the 300 ms just
    // set, and leaves a loaded machine room.
    port->set_read_timeout(0ms);
    started = Clock::now();
    EXPECT_EQ(port->read(buffer, sizeof buffer), 0u);
    EXPECT_LT(Clock::now() - started, 250ms);

    // Bytes that wait are returned at once, not after the time-out.
    give_to_port(pty, text("abc"));
    std::this_thread::sleep_for(50ms);
    port->set_read_timeout(5000ms);
    started = Clock::now();
    ASSERT_EQ(port->read(buffer, sizeof buffer), 3u);
    EXPECT_EQ(std::string(buffer, buffer + 3), "abc");
    EXPECT_LT(Clock::now() - started, 2500ms);

    // A byte that comes while the read waits ends the wait.
    std::thread late([&] {
        std::this_thread::sleep_for(200ms);
        give_to_port(pty, text("z"));
    });
    started = Clock::now();
    EXPECT_EQ(port->read(buffer, sizeof buffer), 1u);
    const auto waited = Clock::now() - started;
    late.join();
    EXPECT_GE(waited, 150ms);
    EXPECT_LT(waited, 2500ms);
    EXPECT_EQ(buffer[0], 'z');

    // Never more than asked.
    give_to_port(pty, text("0123456789"));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(port->read(buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, buffer + 4), "0123");
    EXPECT_EQ(read_from(*port, 6), text("456789"));
}

TEST_F(LocalPort, DiscardInputDropsWhatWaitedAndKeepsWhatComesAfter) {
    auto port = open_port(pty.device(), 115200, 200ms);
    give_to_port(pty, text("stale boot text"));
    std::this_thread::sleep_for(50ms);
    port->discard_input();
    give_to_port(pty, text("fresh"));
    EXPECT_EQ(read_from(*port, 64), text("fresh"));
}

TEST_F(LocalPort, SecondOpenOfTheDeviceIsRefusedAsBusyAndTheFirstKeepsWorking) {
    auto first = open_port(pty.device());
    auto second = create_port();
    const SerialError busy = serial_failure_of([&] { second->open(pty.device()); });
    EXPECT_EQ(busy.kind(), SerialError::Kind::Busy);
    EXPECT_NE(busy.sentence().find("занят другой программой"), std::string::npos) << busy.what();
    EXPECT_NE(busy.sentence().find(pty.device()), std::string::npos) << busy.what();
    EXPECT_FALSE(busy.detail().empty());
    EXPECT_FALSE(second->is_open());

    give_to_port(pty, text("still mine"));
    EXPECT_EQ(read_from(*first, 10), text("still mine"));
    first->write(text("ok"));
    EXPECT_EQ(take_from_port(pty, 2), text("ok"));

    first->close();
    second->open(pty.device());
    EXPECT_TRUE(second->is_open());
}

TEST(LocalPortFailures, MissingDeviceAndFilesThatAreNoTerminal) {
    struct Case {
        const char* device;
        SerialError::Kind kind;
        const char* sentence;
    };
    const Case cases[] = {
        {"/dev/lumivane-no-such-port", SerialError::Kind::Missing, "не найден"},
        {"/dev/null", SerialError::Kind::Open, "Не удалось открыть порт"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        auto port = create_port();
        const SerialError e = serial_failure_of([&] { port->open(c.device); });
        EXPECT_EQ(e.kind(), c.kind);
        EXPECT_NE(e.sentence().find(c.sentence), std::string::npos) << e.what();
        EXPECT_NE(e.sentence().find(c.device), std::string::npos) << e.what();
        EXPECT_FALSE(e.detail().empty());
        EXPECT_FALSE(port->is_open());
        EXPECT_EQ(serial_failure_of([&] { port->read(16); }).kind(), SerialError::Kind::Closed);
    }
}

TEST_F(LocalPort, RatesOutsideTheStandardOnesAreRefused) {
    auto refused = create_port();
    refused->set_baud_rate(1234);
    const SerialError at_open = serial_failure_of([&] { refused->open(pty.device()); });
    EXPECT_EQ(at_open.kind(), SerialError::Kind::Open);
    EXPECT_NE(at_open.detail().find("1234"), std::string::npos) << at_open.what();
    EXPECT_FALSE(refused->is_open());

    auto port = open_port(pty.device(), 460800);
    EXPECT_NE(serial_failure_of([&] { port->set_baud_rate(250000); }).detail().find("250000"), std::string::npos);
    EXPECT_TRUE(port->is_open());
    EXPECT_EQ(pty.peer_baud(), 460800u);
}

// A pseudo-terminal has no modem lines: the wanted state opens without complaint, a change
// while open says so, and the data still flows.
TEST_F(LocalPort, PortWithoutModemLinesOpensAndRefusesLineChangesOnly) {
    auto port = create_port();
    port->set_read_timeout(300ms);
    port->set_dtr(true);
    port->set_rts(true);
    port->set_lines(false, false);
    port->open(pty.device());
    ASSERT_TRUE(port->is_open());

    const std::function<void()> changes[] = {
        [&] { port->set_lines(false, true); },
        [&] { port->set_lines(true, false); },
        [&] { port->set_dtr(true); },
        [&] { port->set_rts(false); },
    };
    for (const auto& change : changes) {
        const SerialError e = serial_failure_of(change);
        EXPECT_EQ(e.kind(), SerialError::Kind::NoControlLines);
        EXPECT_NE(e.detail().find("DTR"), std::string::npos) << e.what();
        EXPECT_NE(e.sentence().find("BOOT"), std::string::npos) << e.what();
        EXPECT_TRUE(port->is_open());
    }
    port->write(text("ping"));
    EXPECT_EQ(take_from_port(pty, 4), text("ping"));
    give_to_port(pty, text("pong"));
    EXPECT_EQ(read_from(*port, 4), text("pong"));
}

// The line cut while a read waits, as when the adapter is unplugged: the read fails, the
// port is closed (its lock released), and the device opens again once it is back.
TEST_F(LocalPort, LineCutDuringAReadClosesThePortAndTheDeviceOpensAgain) {
    if (geteuid() != 0) GTEST_SKIP() << "hanging up a terminal needs the superuser (CI runs as root)";
    auto port = open_port(pty.device(), 115200, 5000ms);
    give_to_port(pty, text("before"));
    EXPECT_EQ(read_from(*port, 6), text("before"));

    bool hung_up = false;
    std::thread cut([&] {
        std::this_thread::sleep_for(200ms);
        hung_up = pty.hang_up();
    });
    const auto started = Clock::now();
    const SerialError e = serial_failure_of([&] { port->read(64); });
    const auto waited = Clock::now() - started;
    cut.join();
    ASSERT_TRUE(hung_up);
    EXPECT_TRUE(e.kind() == SerialError::Kind::Closed || e.kind() == SerialError::Kind::Io) << e.what();
    EXPECT_NE(e.sentence().find("прервалась"), std::string::npos) << e.what();
    EXPECT_LT(waited, 4000ms);
    EXPECT_FALSE(port->is_open());
    EXPECT_EQ(serial_failure_of([&] { port->write(text("x")); }).kind(), SerialError::Kind::Closed);

    auto again = open_port(pty.device(), 115200, 1000ms);
    again->write(text("back"));
    EXPECT_EQ(take_from_port(pty, 4), text("back"));
    give_to_port(pty, text("again"));
    EXPECT_EQ(read_from(*again, 5), text("again"));
}

TEST_F(LocalPort, WriteOnACutLineFailsAndClosesThePort) {
    if (geteuid() != 0) GTEST_SKIP() << "hanging up a terminal needs the superuser (CI runs as root)";
    auto port = open_port(pty.device());
    ASSERT_TRUE(pty.hang_up());
    const SerialError e = serial_failure_of([&] { port->write(pattern(1000, 3)); });
    EXPECT_EQ(e.kind(), SerialError::Kind::Io) << e.what();
    EXPECT_NE(e.detail().find("запись: передано 0 байт из 1000"), std::string::npos) << e.what();
    EXPECT_FALSE(port->is_open());
}

// Dev builds list the pseudo-terminals named in LUMIVANE_PTY_PORTS among the local ports, in
// the local ports' order and before the network ones; other builds have no such seam.
TEST_F(LocalPort, PseudoTerminalsNamedForTheDevBuildAreListedAsLocalPorts) {
    const std::string named = "/tmp/not-a-terminal," + pty.device() + ",/dev/pts/999999," + pty.device();
    setenv(DEV_PTY_PORTS_VARIABLE, named.c_str(), 1);
    setenv(NETWORK_PORTS_VARIABLE, "rfc2217://127.0.0.1:7", 1);
    const std::vector<PortInfo> ports = list_ports();
    unsetenv(DEV_PTY_PORTS_VARIABLE);
    unsetenv(NETWORK_PORTS_VARIABLE);
    std::vector<PortInfo> named_here;
    for (const PortInfo& p : ports)
        if (p.device.find("/tmp/") == 0 || p.device.find("/dev/pts/") == 0) named_here.push_back(p);
    ASSERT_FALSE(ports.empty());
    EXPECT_EQ(ports.back().device, "rfc2217://127.0.0.1:7");
#ifdef LUMIVANE_DEV_PORTS
    EXPECT_EQ(named_here, (std::vector<PortInfo>{{pty.device(), "Виртуальный модуль (псевдотерминал)"}}));
    for (std::size_t i = 0; i + 2 < ports.size(); ++i) EXPECT_FALSE(port_name_less(ports[i + 1].device, ports[i].device));
#else
    EXPECT_TRUE(named_here.empty());
#endif
}

// A demo asks dev builds for its own ports alone ("1"): this machine's ports (its console on
// /dev/ttyS0, say) are not offered, so none can be chosen and opened; any other value, and
// every other build, lists them as usual.
TEST_F(LocalPort, DemoAsksForItsOwnPortsAlone) {
    setenv(DEV_PTY_PORTS_VARIABLE, pty.device().c_str(), 1);
    setenv(NETWORK_PORTS_VARIABLE, "rfc2217://127.0.0.1:7", 1);
    const std::vector<PortInfo> usual = list_ports();
    std::vector<std::vector<PortInfo>> listed;
    for (const char* value : {"1", "0", "yes", ""}) {
        setenv(DEV_PORTS_ONLY_VARIABLE, value, 1);
        listed.push_back(list_ports());
    }
    unsetenv(DEV_PORTS_ONLY_VARIABLE);
    unsetenv(DEV_PTY_PORTS_VARIABLE);
    unsetenv(NETWORK_PORTS_VARIABLE);
#ifdef LUMIVANE_DEV_PORTS
    EXPECT_EQ(listed[0], (std::vector<PortInfo>{{pty.device(), "Виртуальный модуль (псевдотерминал)"},
                                                 {"rfc2217://127.0.0.1:7", NETWORK_PORT_DESCRIPTION}}));
#else
    EXPECT_EQ(listed[0], usual);
#endif
    for (std::size_t i = 1; i < listed.size(); ++i) EXPECT_EQ(listed[i], usual) << i;
}

}  // namespace
}  // namespace lumivane::serial
