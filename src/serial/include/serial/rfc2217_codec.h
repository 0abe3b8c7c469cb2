#pragma once
// Telnet and RFC 2217 (COM Port Control) encoding, shared by the network port client and
// the test tools that serve one. Values inside the option are big-endian.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/bytes.h"

namespace lumivane::serial::rfc2217 {

inline constexpr std::uint8_t IAC = 0xFF, DONT = 0xFE, DO = 0xFD, WONT = 0xFC, WILL = 0xFB, SB = 0xFA, SE = 0xF0;
inline constexpr std::uint8_t OPTION_BINARY = 0, OPTION_ECHO = 1, OPTION_SGA = 3, OPTION_COM_PORT = 44;

// Client command codes; the server answers with the code plus SERVER_REPLY.
enum Command : std::uint8_t {
    SIGNATURE = 0,
    SET_BAUDRATE = 1,
    SET_DATASIZE = 2,
    SET_PARITY = 3,
    SET_STOPSIZE = 4,
    SET_CONTROL = 5,
    NOTIFY_LINESTATE = 6,
    NOTIFY_MODEMSTATE = 7,
    FLOWCONTROL_SUSPEND = 8,
    FLOWCONTROL_RESUME = 9,
    SET_LINESTATE_MASK = 10,
    SET_MODEMSTATE_MASK = 11,
    PURGE_DATA = 12,
};
inline constexpr std::uint8_t SERVER_REPLY = 100;

// Values of SET-CONTROL.
inline constexpr std::uint8_t CONTROL_NO_FLOW = 1, CONTROL_QUERY_DTR = 7, CONTROL_DTR_ON = 8, CONTROL_DTR_OFF = 9,
                              CONTROL_QUERY_RTS = 10, CONTROL_RTS_ON = 11, CONTROL_RTS_OFF = 12;
// Values of PURGE-DATA: RECEIVE is the access server's buffer of bytes from the serial line.
inline constexpr std::uint8_t PURGE_RECEIVE = 1, PURGE_TRANSMIT = 2, PURGE_BOTH = 3;
inline constexpr std::uint8_t PARITY_NONE = 1, STOPSIZE_ONE = 1;

// Data bytes for the stream: every 0xFF doubled.
Bytes escape_data(std::span<const std::uint8_t> data);
// IAC verb option.
Bytes negotiation(std::uint8_t verb, std::uint8_t option);
// IAC SB 44 command value IAC SE, with 0xFF in the value doubled.
Bytes com_port_command(std::uint8_t command, std::span<const std::uint8_t> value);
Bytes com_port_command(std::uint8_t command, std::uint8_t value);
std::array<std::uint8_t, 4> baud_value(std::uint32_t baud);
// The big-endian value of SET-BAUDRATE, or 0 when it is not 4 bytes long.
std::uint32_t parse_baud(std::span<const std::uint8_t> value);

struct Event {
    enum class Type { Negotiation, ComPort } type;
    std::uint8_t verb = 0;     // Negotiation: WILL, WONT, DO or DONT
    std::uint8_t option = 0;   // Negotiation: the option
    std::uint8_t command = 0;  // ComPort: the command code as received
    Bytes value;               // ComPort: the value, unescaped
    std::size_t data_position = 0;  // how many data bytes of the same feed came before it
};

// Splits the received stream into serial data and Telnet events. A subnegotiation longer
// than MAX_SUBNEGOTIATION is dropped whole, so a peer cannot make it grow without bound.
class Decoder {
public:
    static constexpr std::size_t MAX_SUBNEGOTIATION = 64;
    void feed(std::span<const std::uint8_t> input, Bytes& data, std::vector<Event>& events);

private:
    enum class State { Data, Iac, Option, Sub, SubIac } state_ = State::Data;
    std::uint8_t verb_ = 0;
    Bytes sub_;
    bool sub_overflow_ = false;
};

// Which Telnet options each side has agreed to, answering the peer so that no request is
// answered twice (the classic loop of naive Telnet implementations).
class Options {
public:
    // local: options this side will perform; remote: options this side lets the peer perform.
    Options(std::vector<std::uint8_t> local, std::vector<std::uint8_t> remote);
    Bytes offer(std::uint8_t option);    // IAC WILL option, marked as agreed locally
    Bytes request(std::uint8_t option);  // IAC DO option, marked as agreed for the peer
    Bytes answer(std::uint8_t verb, std::uint8_t option);  // the reply to a received request, maybe none
    bool local_enabled(std::uint8_t option) const { return local_on_[option]; }
    bool remote_enabled(std::uint8_t option) const { return remote_on_[option]; }
    // True once the peer has said DO to an option that this side offered or performs.
    bool peer_accepted(std::uint8_t option) const { return accepted_[option]; }

private:
    std::array<bool, 256> local_ok_{}, remote_ok_{}, local_on_{}, remote_on_{}, accepted_{};
};

}  // namespace lumivane::serial::rfc2217
