// The serial layer without a device: RFC 2217 encoding, Telnet negotiation, port names and
// their order, and the network port's refusal of a server that is no RFC 2217 server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "serial/port_list.h"
#include "serial/rfc2217_codec.h"
#include "serial/rfc2217_port.h"
#include "serial/serial_error.h"
#include "serial/serial_port.h"
#include "serial/tcp_socket.h"
#include "support/death_test_temp.h"

namespace lumivane::serial {
namespace {

using namespace rfc2217;
using Clock = std::chrono::steady_clock;

struct EncodingCase {
    const char* name;
    Bytes encoded;
    Bytes wire;
};

TEST(Rfc2217Codec, EncodingTable) {
    const EncodingCase cases[] = {
        {"set 115200", com_port_command(SET_BAUDRATE, baud_value(115200)), {0xFF, 0xFA, 0x2C, 0x01, 0x00, 0x01, 0xC2, 0x00, 0xFF, 0xF0}},
        {"set 921600", com_port_command(SET_BAUDRATE, baud_value(921600)), {0xFF, 0xFA, 0x2C, 0x01, 0x00, 0x0E, 0x10, 0x00, 0xFF, 0xF0}},
        {"8 data bits", com_port_command(SET_DATASIZE, 8), {0xFF, 0xFA, 0x2C, 0x02, 0x08, 0xFF, 0xF0}},
        {"DTR on", com_port_command(SET_CONTROL, CONTROL_DTR_ON), {0xFF, 0xFA, 0x2C, 0x05, 0x08, 0xFF, 0xF0}},
        {"RTS off", com_port_command(SET_CONTROL, CONTROL_RTS_OFF), {0xFF, 0xFA, 0x2C, 0x05, 0x0C, 0xFF, 0xF0}},
        {"purge both", com_port_command(PURGE_DATA, PURGE_BOTH), {0xFF, 0xFA, 0x2C, 0x0C, 0x03, 0xFF, 0xF0}},
        {"0xFF inside a value is doubled", com_port_command(SET_BAUDRATE, baud_value(0x00FF0000)),
         {0xFF, 0xFA, 0x2C, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xF0}},
        {"data 0xFF doubled, 0xC0 untouched", escape_data(Bytes{0x01, 0xFF, 0xC0, 0xFF}), {0x01, 0xFF, 0xFF, 0xC0, 0xFF, 0xFF}},
        {"will com-port", negotiation(WILL, OPTION_COM_PORT), {0xFF, 0xFB, 0x2C}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.encoded, c.wire);
    }
}

TEST(Rfc2217Codec, DecoderSeparatesDataFromCommandsAcrossSplitReads) {
    Bytes stream{0x10, 0xFF, 0xFF, 0x20};  // data 0x10 0xFF 0x20
    for (auto part : {negotiation(DO, OPTION_COM_PORT), com_port_command(SET_BAUDRATE + SERVER_REPLY, baud_value(0x00FF0000)),
                      Bytes{0x30}})
        stream.insert(stream.end(), part.begin(), part.end());
    for (std::size_t split = 1; split < stream.size(); ++split) {
        SCOPED_TRACE(split);
        Decoder decoder;
        Bytes data;
        std::vector<Event> events;
        decoder.feed(std::span(stream).first(split), data, events);
        decoder.feed(std::span(stream).subspan(split), data, events);
        EXPECT_EQ(data, (Bytes{0x10, 0xFF, 0x20, 0x30}));
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].type, Event::Type::Negotiation);
        EXPECT_EQ(events[0].verb, DO);
        EXPECT_EQ(events[0].option, OPTION_COM_PORT);
        EXPECT_EQ(events[1].type, Event::Type::ComPort);
        EXPECT_EQ(events[1].command, SET_BAUDRATE + SERVER_REPLY);
        EXPECT_EQ(parse_baud(events[1].value), 0x00FF0000u);
    }
}

TEST(Rfc2217Codec, EventsKeepTheirPlaceInTheData) {
    Bytes stream{0x01, 0x02};
    Bytes control = com_port_command(SET_CONTROL, CONTROL_RTS_ON);
    stream.insert(stream.end(), control.begin(), control.end());
    stream.push_back(0x03);
    Decoder decoder;
    Bytes data;
    std::vector<Event> events;
    decoder.feed(stream, data, events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data_position, 2u);
}

TEST(Rfc2217Codec, OverlongSubnegotiationIsDroppedNotBuffered) {
    Bytes stream{0xFF, 0xFA, 0x2C, 0x00};
    stream.insert(stream.end(), 10000, 'x');
    stream.insert(stream.end(), {0xFF, 0xF0, 0x42});
    Decoder decoder;
    Bytes data;
    std::vector<Event> events;
    decoder.feed(stream, data, events);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(data, Bytes{0x42});
}

TEST(Rfc2217Codec, NegotiationAnswersOnceAndRefusesUnknownOptions) {
    Options client({OPTION_BINARY, OPTION_COM_PORT}, {OPTION_BINARY});
    EXPECT_EQ(client.offer(OPTION_COM_PORT), negotiation(WILL, OPTION_COM_PORT));
    // The server's DO for an option already offered needs no answer: answering would loop.
    EXPECT_TRUE(client.answer(DO, OPTION_COM_PORT).empty());
    EXPECT_TRUE(client.peer_accepted(OPTION_COM_PORT));
    EXPECT_EQ(client.answer(WILL, OPTION_BINARY), negotiation(DO, OPTION_BINARY));
    EXPECT_TRUE(client.answer(WILL, OPTION_BINARY).empty());
    EXPECT_EQ(client.answer(DO, 24), negotiation(WONT, 24));
    EXPECT_EQ(client.answer(WILL, 24), negotiation(DONT, 24));
    EXPECT_EQ(client.answer(DONT, OPTION_COM_PORT), negotiation(WONT, OPTION_COM_PORT));
    EXPECT_FALSE(client.peer_accepted(OPTION_COM_PORT));
}

TEST(PortNames, NumbersCompareByValue) {
    std::vector<std::string> names{"COM10", "/dev/ttyUSB10", "COM2", "COM1", "/dev/ttyUSB2", "/dev/ttyACM0", "COM02", "COM"};
    std::sort(names.begin(), names.end(), port_name_less);
    EXPECT_EQ(names, (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyUSB2", "/dev/ttyUSB10", "COM", "COM1", "COM2", "COM02",
                                               "COM10"}));
}

TEST(PortNames, NetworkPortNamesParseOrFailClearly) {
    auto a = parse_network_port_name("rfc2217://127.0.0.1:4000");
    EXPECT_EQ(a.host, "127.0.0.1");
    EXPECT_EQ(a.port, 4000);
    auto v6 = parse_network_port_name("RFC2217://[::1]:65535");
    EXPECT_EQ(v6.host, "::1");
    EXPECT_EQ(v6.port, 65535);
    for (const char* bad : {"rfc2217://host", "rfc2217://:4000", "rfc2217://h:0", "rfc2217://h:65536", "rfc2217://h:4x",
                            "socket://h:1", "COM3"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parse_network_port_name(bad), SerialError);
    }
    EXPECT_TRUE(is_network_port_name("rfc2217://x:1"));
    EXPECT_FALSE(is_network_port_name("/dev/ttyUSB0"));
}

TEST(PortList, NetworkPortsFromTheVariable) {
    auto ports = network_ports_from(" rfc2217://b:2 ,rfc2217://a:1,,not-a-port,rfc2217://b:2");
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0], (PortInfo{"rfc2217://b:2", "Сетевой последовательный порт (RFC 2217)"}));
    EXPECT_EQ(ports[1].description, ports[0].description);
    EXPECT_EQ(ports[1].device, "rfc2217://a:1");
    EXPECT_TRUE(network_ports_from("").empty());
}

void set_variable(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

TEST(PortList, NetworkPortsFollowTheSortedLocalOnes) {
    set_variable(NETWORK_PORTS_VARIABLE, "rfc2217://127.0.0.1:7,rfc2217://127.0.0.1:5");
    auto ports = list_ports();
    set_variable(NETWORK_PORTS_VARIABLE, "");
    ASSERT_GE(ports.size(), 2u);
    EXPECT_EQ(ports[ports.size() - 2].device, "rfc2217://127.0.0.1:7");
    EXPECT_EQ(ports.back().device, "rfc2217://127.0.0.1:5");
    for (std::size_t i = 0; i + 3 < ports.size(); ++i) EXPECT_FALSE(port_name_less(ports[i + 1].device, ports[i].device));
    for (std::size_t i = 0; i + 2 < ports.size(); ++i) EXPECT_FALSE(is_network_port_name(ports[i].device));
}

TEST(SerialPort, SettingsBeforeOpeningAndUseOfAnUnopenedPort) {
    auto port = create_port();
    port->set_baud_rate(460800);
    port->set_read_timeout(std::chrono::milliseconds(200));
    port->set_dtr(false);
    port->set_rts(false);
    EXPECT_EQ(port->baud_rate(), 460800u);
    EXPECT_EQ(port->read_timeout(), std::chrono::milliseconds(200));
    EXPECT_FALSE(port->is_open());
    std::uint8_t b;
    EXPECT_THROW(port->read(&b, 1), SerialError);
    EXPECT_THROW(port->write(Bytes{1}), SerialError);
}

TEST(SerialPort, NetworkPortThatIsNoRfc2217ServerIsRefused) {
    TcpListener listener("127.0.0.1", 0);
    std::thread server([&] {
        auto client = listener.accept(std::chrono::seconds(5));
        if (!client) return;
        std::uint8_t buffer[256];
        // Reads and ignores everything: a plain TCP service that never agrees to the option.
        auto until = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < until && !client->receive(buffer, sizeof buffer, std::chrono::milliseconds(100)).closed) {
        }
    });
    auto port = create_port();
    auto started = Clock::now();
    try {
        port->open("rfc2217://127.0.0.1:" + std::to_string(listener.port()));
        ADD_FAILURE() << "opened";
    } catch (const SerialError& e) {
        EXPECT_EQ(e.kind(), SerialError::Kind::Negotiation);
        EXPECT_NE(std::string(e.what()).find("COM-PORT-OPTION"), std::string::npos) << e.what();
    }
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(4));
    EXPECT_FALSE(port->is_open());
    server.join();
}

TEST(SerialPort, UnreachableNetworkPortFailsToOpen) {
    std::uint16_t free_port;
    {
        TcpListener probe("127.0.0.1", 0);
        free_port = probe.port();
    }
    auto port = create_port();
    try {
        port->open("rfc2217://127.0.0.1:" + std::to_string(free_port));
        ADD_FAILURE() << "opened";
    } catch (const SerialError& e) {
        // The sentence, then the detail with the system's text on one line of its own (Windows
        // ends its messages in a line break).
        const std::string text = e.what();
        EXPECT_EQ(text, e.sentence() + "\nПодробности: " + e.detail());
        EXPECT_EQ(e.detail().find_first_of("\r\n"), std::string::npos) << text;
        EXPECT_EQ(e.detail().rfind("подключение не установлено: ", 0), 0u) << text;
#ifdef _WIN32
        EXPECT_NE(text.find("(10061)"), std::string::npos) << text;  // WSAECONNREFUSED
#endif
    }
    EXPECT_FALSE(port->is_open());
}

TEST(TcpListener, ASecondListenerOnATakenPortIsRefused) {
    TcpListener first("127.0.0.1", 0);
    try {
        TcpListener second("127.0.0.1", first.port());
        FAIL() << "a second listener bound port " << first.port();
    } catch (const SerialError& error) {
        EXPECT_EQ(error.kind(), SerialError::Kind::Open);
        EXPECT_NE(std::string(error.what()).find("cannot listen on 127.0.0.1:" + std::to_string(first.port())),
                  std::string::npos)
            << error.what();
    }
}

TEST(SerialPortDeathTest, ForbiddenOpeningFailsWithTheGivenMessage) {
    const lumivane::testing::DeathTestTemp ascii_temp;
    EXPECT_EXIT(
        {
            forbid_opening("Self-test must never open serial ports");
            auto port = create_port();
            try {
                port->open("rfc2217://127.0.0.1:9");
            } catch (const SerialError& e) {
                bool ok = e.kind() == SerialError::Kind::Forbidden &&
                          std::string(e.what()) == "Self-test must never open serial ports";
                std::exit(ok ? 0 : 3);
            }
            std::exit(4);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace lumivane::serial
