// The Windows port layer through the real system calls: Wine maps a COM number to a
// pseudo-terminal whose other end lumivane-pty-peer plays (an echo, a late echo, or a device
// that is unplugged mid-way). LUMIVANE_TEST_COM names the COM port that the peer serves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "serial/port_failures.h"
#include "serial/port_list.h"
#include "serial/serial_error.h"
#include "serial/serial_port.h"

namespace lumivane::serial {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Kind = SerialError::Kind;

std::string served_port() {
    const char* name = std::getenv("LUMIVANE_TEST_COM");
    return name ? name : "";
}

long long elapsed_ms(Clock::time_point since) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - since).count();
}

std::unique_ptr<SerialPort> open_served(std::uint32_t baud = 115200) {
    auto port = create_port();
    port->set_baud_rate(baud);
    port->open(served_port());
    return port;
}

// Reads until `count` bytes have arrived or a read comes back empty.
std::vector<std::uint8_t> read_exactly(SerialPort& port, std::size_t count) {
    std::vector<std::uint8_t> got;
    std::vector<std::uint8_t> buffer(count);
    while (got.size() < count) {
        const std::size_t n = port.read(buffer.data(), count - got.size());
        if (n == 0) break;
        got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return got;
}

std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

class ServedPort : public ::testing::Test {
protected:
    void SetUp() override {
        if (served_port().empty()) GTEST_SKIP() << "LUMIVANE_TEST_COM is not set: run through lumivane-pty-peer";
    }
};

// --- An echoing device -------------------------------------------------------------------

using EchoingPort = ServedPort;

TEST_F(EchoingPort, NothingToReadReturnsZeroAfterTheTimeout) {
    auto port = open_served();
    port->set_read_timeout(milliseconds(300));
    std::uint8_t byte = 0;
    const auto start = Clock::now();
    EXPECT_EQ(port->read(&byte, 1), 0u);
    const auto took = elapsed_ms(start);
    EXPECT_GE(took, 290);
    EXPECT_LT(took, 2000);
}

// Wine's own time-out rule would hold this read for the whole five seconds.
TEST_F(EchoingPort, DataWaitingIsReturnedAtOnce) {
    auto port = open_served();
    const std::vector<std::uint8_t> ping{'p', 'i', 'n', 'g'};
    port->write(ping);
    std::this_thread::sleep_for(milliseconds(300));
    port->set_read_timeout(milliseconds(5000));
    std::uint8_t buffer[64];
    const auto start = Clock::now();
    const std::size_t got = port->read(buffer, sizeof buffer);
    EXPECT_LT(elapsed_ms(start), 1000);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + got), ping);
}

TEST_F(EchoingPort, ReadReturnsNoMoreThanAsked) {
    auto port = open_served();
    const auto sent = pattern(10);
    port->write(sent);
    port->set_read_timeout(milliseconds(2000));
    std::this_thread::sleep_for(milliseconds(200));
    std::uint8_t buffer[4];
    EXPECT_EQ(port->read(buffer, 4), 4u);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 4), std::vector<std::uint8_t>(sent.begin(), sent.begin() + 4));
    EXPECT_EQ(read_exactly(*port, 6), std::vector<std::uint8_t>(sent.begin() + 4, sent.end()));
    EXPECT_EQ(port->read(buffer, 0), 0u);
}

TEST_F(EchoingPort, DiscardInputDropsWhatWaited) {
    auto port = open_served();
    port->write(pattern(64));
    std::this_thread::sleep_for(milliseconds(300));
    port->discard_input();
    port->set_read_timeout(milliseconds(300));
    std::uint8_t buffer[64];
    EXPECT_EQ(port->read(buffer, sizeof buffer), 0u);
    // The port goes on working after the discard.
    port->write(pattern(3));
    port->set_read_timeout(milliseconds(2000));
    EXPECT_EQ(read_exactly(*port, 3), pattern(3));
}

struct RoundTrip {
    std::uint32_t baud;
    std::size_t bytes;
};

TEST_F(EchoingPort, RoundTripsAtEveryRate) {
    const RoundTrip cases[] = {{115200, 1}, {115200, 4096}, {460800, 16384}, {921600, 65536}, {921600, 200 * 1024}};
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(std::to_string(c.baud) + " baud, " + std::to_string(c.bytes) + " bytes");
        auto port = open_served(c.baud);
        EXPECT_EQ(port->baud_rate(), c.baud);
        port->set_read_timeout(milliseconds(3000));
        const auto sent = pattern(c.bytes);
        port->write(sent);
        port->flush();
        EXPECT_EQ(read_exactly(*port, c.bytes), sent);
    }
}

TEST_F(EchoingPort, RateChangesWhileOpen) {
    auto port = open_served(115200);
    port->set_read_timeout(milliseconds(2000));
    for (std::uint32_t baud : {921600u, 460800u, 115200u}) {
        SCOPED_TRACE(baud);
        port->set_baud_rate(baud);
        port->write(pattern(256));
        EXPECT_EQ(read_exactly(*port, 256), pattern(256));
    }
}

// A pseudo-terminal has no modem lines: a line change is refused with its own kind, and the
// port goes on carrying data, write counts included.
TEST_F(EchoingPort, LinesAreRefusedOnAPortWithoutModemLines) {
    auto port = open_served();
    port->set_read_timeout(milliseconds(2000));
    struct Change {
        const char* name;
        std::function<void()> apply;
    };
    const Change changes[] = {
        {"both raised", [&] { port->set_lines(true, true); }},
        {"EN held low", [&] { port->set_lines(false, true); }},
        {"both cleared", [&] { port->set_lines(false, false); }},
        {"DTR alone", [&] { port->set_dtr(true); }},
        {"RTS alone", [&] { port->set_rts(false); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        try {
            change.apply();
            ADD_FAILURE() << "the line change was accepted";
        } catch (const SerialError& e) {
            EXPECT_EQ(e.kind(), Kind::NoControlLines) << e.what();
            EXPECT_NE(e.detail().find("линия"), std::string::npos) << e.detail();
            EXPECT_NE(e.sentence().find(served_port()), std::string::npos) << e.sentence();
        }
        EXPECT_TRUE(port->is_open());
        port->write(pattern(8192));
        EXPECT_EQ(read_exactly(*port, 8192), pattern(8192));
    }
}

TEST_F(EchoingPort, LinesSetBeforeOpeningDoNotStopTheOpen) {
    for (bool dtr : {false, true}) {
        for (bool rts : {false, true}) {
            SCOPED_TRACE(std::to_string(dtr) + std::to_string(rts));
            auto port = create_port();
            port->set_lines(dtr, rts);
            port->open(served_port());
            EXPECT_TRUE(port->is_open());
            port->set_read_timeout(milliseconds(2000));
            port->write(pattern(5));
            EXPECT_EQ(read_exactly(*port, 5), pattern(5));
        }
    }
}

// What the last program left in the port's settings: Wine keeps the Xon, Xoff and end-of-file
// characters in the terminal's settings, as a driver keeps its DCB. Equal Xon and Xoff
// characters would make Windows' own driver refuse every later setting of the port.
TEST_F(EchoingPort, CharactersTheLastProgramLeftAreReplaced) {
    const std::string name = served_port();
    const std::wstring path = L"\\\\.\\" + std::wstring(name.begin(), name.end());
    auto with_raw_handle = [&](const std::function<void(HANDLE, DCB&)>& body) {
        HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        EXPECT_TRUE(GetCommState(handle, &dcb)) << GetLastError();
        body(handle, dcb);
        CloseHandle(handle);
    };
    with_raw_handle([](HANDLE handle, DCB& dcb) {
        dcb.XonChar = dcb.XoffChar = 0x13;
        dcb.EofChar = 0x1A;
        EXPECT_TRUE(SetCommState(handle, &dcb)) << GetLastError();
    });
    open_served()->close();
    with_raw_handle([](HANDLE, DCB& dcb) {
        EXPECT_EQ(dcb.XonChar, 0x11);
        EXPECT_EQ(dcb.XoffChar, 0x13);
        EXPECT_EQ(dcb.EofChar, 0);
    });
}

TEST_F(EchoingPort, ClosedPortRefusesWork) {
    auto port = open_served();
    port->close();
    EXPECT_FALSE(port->is_open());
    std::uint8_t byte = 0;
    for (auto action : std::vector<std::function<void()>>{[&] { port->read(&byte, 1); },
                                                           [&] { port->write(pattern(1)); },
                                                           [&] { port->discard_input(); }}) {
        try {
            action();
            ADD_FAILURE() << "a closed port did the work";
        } catch (const SerialError& e) {
            EXPECT_EQ(e.kind(), Kind::Closed);
        }
    }
    // And it opens again.
    port->open(served_port());
    EXPECT_TRUE(port->is_open());
}

TEST_F(EchoingPort, ListingFindsTheMappedPortInNaturalOrder) {
    const auto ports = list_ports();
    std::vector<std::string> names;
    for (const PortInfo& p : ports) names.push_back(p.device);
    const auto found = std::find(names.begin(), names.end(), served_port());
    ASSERT_NE(found, names.end()) << ::testing::PrintToString(names);
    EXPECT_FALSE(ports[static_cast<std::size_t>(found - names.begin())].description.empty());
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), port_name_less)) << ::testing::PrintToString(names);
    // COM5 is mapped by the test prefix as well, and comes before COM10 and above.
    const auto com5 = std::find(names.begin(), names.end(), "COM5");
    ASSERT_NE(com5, names.end()) << ::testing::PrintToString(names);
    EXPECT_LT(com5, found);
}

// --- A late answer -----------------------------------------------------------------------

using LateAnsweringPort = ServedPort;

TEST_F(LateAnsweringPort, ReadReturnsWhenTheAnswerArrives) {
    auto port = open_served();
    port->set_read_timeout(milliseconds(5000));
    const std::vector<std::uint8_t> late{'l', 'a', 't', 'e'};
    port->write(late);
    std::uint8_t buffer[16];
    const auto start = Clock::now();
    const std::size_t got = port->read(buffer, sizeof buffer);
    const auto took = elapsed_ms(start);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + got), late);
    EXPECT_GE(took, 300);  // the peer answers 400 ms late
    EXPECT_LT(took, 2500);
}

// --- A device unplugged mid-way ----------------------------------------------------------

using VanishingPort = ServedPort;

TEST_F(VanishingPort, LostLinkClosesThePort) {
    auto port = open_served();
    port->set_read_timeout(milliseconds(2000));
    port->write(pattern(16));  // the peer hangs up after 16 bytes
    std::this_thread::sleep_for(milliseconds(500));
    std::vector<std::uint8_t> buffer(64);
    try {
        // Whatever was echoed before the hang-up may still be read first.
        for (int i = 0; i < 4; ++i) port->read(buffer.data(), buffer.size());
        ADD_FAILURE() << "reads went on after the device went away";
    } catch (const SerialError& e) {
        EXPECT_EQ(e.kind(), Kind::Closed) << e.what();
        EXPECT_NE(e.detail().find("код"), std::string::npos) << e.detail();
    }
    EXPECT_FALSE(port->is_open());
    // The device is gone for good: opening it again fails. Windows no longer knows the COM
    // number (missing); Wine still does, and opens a handle that is no serial port.
    try {
        port->open(served_port());
        ADD_FAILURE() << "a vanished device opened";
    } catch (const SerialError& e) {
        EXPECT_TRUE(e.kind() == Kind::Missing || e.kind() == Kind::Open) << e.what();
    }
    EXPECT_FALSE(port->is_open());
}

// --- Without a peer ----------------------------------------------------------------------

struct OpenFailure {
    const char* device;
    Kind kind;
    const char* detail;  // how the detail begins, before the system's own text
};

TEST(ComPortOpening, FailuresAreClassedFromTheSystemsCode) {
    const OpenFailure cases[] = {
        // Mapped nowhere.
        {"COM77", Kind::Missing, "открытие, код 2: "},
        {"\\\\.\\COM78", Kind::Missing, "открытие, код 2: "},
        // Mapped by the test prefix to a link that no peer serves here, as the port of an
        // unplugged device: Wine still opens a handle, which is no serial port.
        {"COM5", Kind::Open, "чтение настроек порта, код 1: "},
    };
    for (const OpenFailure& c : cases) {
        SCOPED_TRACE(c.device);
        auto port = create_port();
        try {
            port->open(c.device);
            ADD_FAILURE() << "opened";
        } catch (const SerialError& e) {
            EXPECT_EQ(e.kind(), c.kind) << e.what();
            EXPECT_NE(e.sentence().find(c.device), std::string::npos);
            // The system's own text, as UTF-8, after the code.
            EXPECT_EQ(e.detail().rfind(c.detail, 0), 0u) << e.detail();
            EXPECT_GT(e.detail().size(), std::string(c.detail).size()) << e.detail();
        }
        EXPECT_FALSE(port->is_open());
    }
}

// What Wine cannot produce for a COM port (a port held by another program answers "access
// denied" on Windows) is classed from the code alone.
TEST(ComPortOpening, SystemCodesMeanWhatWindowsMeansByThem) {
    const struct {
        DWORD code;
        Kind kind;
    } cases[] = {
        {ERROR_ACCESS_DENIED, Kind::Busy},     {ERROR_SHARING_VIOLATION, Kind::Busy},
        {ERROR_BUSY, Kind::Busy},              {ERROR_FILE_NOT_FOUND, Kind::Missing},
        {ERROR_PATH_NOT_FOUND, Kind::Missing}, {ERROR_DEV_NOT_EXIST, Kind::Missing},
        {ERROR_GEN_FAILURE, Kind::Open},       {ERROR_INVALID_PARAMETER, Kind::Open},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(open_failure_kind(static_cast<int>(c.code)), c.kind);
    }
}

TEST(ComPortOpening, LibraryVersionNamesTheOwnLayer) {
    EXPECT_EQ(library_version(), "lumivane-serial 1.3.0 (local ports: Win32 COM; RFC 2217 client)");
}

}  // namespace
}  // namespace lumivane::serial
