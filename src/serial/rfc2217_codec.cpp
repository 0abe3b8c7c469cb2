/*
 * Builds and parses the Telnet byte stream of an RFC 2217 connection. escape_data and
 * com_port_command build outgoing bytes, doubling every IAC so that a value byte is never taken
 * for a command. Decoder turns incoming bytes back into serial data plus events, and it keeps its
 * state between feed calls, so a command split across two receives still decodes. Options tracks
 * which side has each option on and answers the peer's requests.
 */
#include "serial/rfc2217_codec.h"

namespace lumivane::serial::rfc2217 {

Bytes escape_data(std::span<const std::uint8_t> data) {
    Bytes out;
    // The extra room assumes few IAC bytes, and more of them only cost a reallocation. For 128
    // bytes this reserves 134.
    out.reserve(data.size() + data.size() / 64 + 4);
    for (std::uint8_t b : data) {
        out.push_back(b);
        if (b == IAC) out.push_back(IAC);
    }
    return out;
}

Bytes negotiation(std::uint8_t verb, std::uint8_t option) { return {IAC, verb, option}; }

Bytes com_port_command(std::uint8_t command, std::span<const std::uint8_t> value) {
    Bytes out{IAC, SB, OPTION_COM_PORT, command};
    for (std::uint8_t b : value) {
        out.push_back(b);
        if (b == IAC) out.push_back(IAC);
    }
    out.push_back(IAC);
    out.push_back(SE);
    return out;
}

Bytes com_port_command(std::uint8_t command, std::uint8_t value) {
    std::uint8_t v[1] = {value};
    return com_port_command(command, v);
}

// The rate goes out as four bytes, most significant first: 115200 (0x0001C200) becomes 00 01 C2
// 00.
std::array<std::uint8_t, 4> baud_value(std::uint32_t baud) {
    return {static_cast<std::uint8_t>(baud >> 24), static_cast<std::uint8_t>(baud >> 16),
            static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)};
}

std::uint32_t parse_baud(std::span<const std::uint8_t> value) {
    // A value of any other length yields 0, which matches no requested rate, so a malformed server
    // reply is refused rather than misread.
    if (value.size() != 4) return 0;
    return std::uint32_t(value[0]) << 24 | std::uint32_t(value[1]) << 16 | std::uint32_t(value[2]) << 8 | value[3];
}

void Decoder::feed(std::span<const std::uint8_t> input, Bytes& data, std::vector<Event>& events) {
    for (std::uint8_t b : input) {
        switch (state_) {
        case State::Data:
            if (b == IAC)
                state_ = State::Iac;
            else
                data.push_back(b);
            break;
        case State::Iac:
            // Two IACs, even when split across two feed calls, make one data byte of value IAC.
            if (b == IAC) {
                data.push_back(IAC);
                state_ = State::Data;
            } else if (b == SB) {
                sub_.clear();
                sub_overflow_ = false;
                state_ = State::Sub;
            } else if (b >= WILL) {
                verb_ = b;
                state_ = State::Option;
            } else {
                state_ = State::Data;  // NOP, GA and the other one-byte commands carry nothing for us
            }
            break;
        case State::Option:
            // The last field records how many data bytes this call has decoded before the event,
            // which places the command within the data.
            events.push_back(Event{Event::Type::Negotiation, verb_, b, 0, {}, data.size()});
            state_ = State::Data;
            break;
        case State::Sub:
            if (b == IAC)
                state_ = State::SubIac;
            else if (sub_.size() < MAX_SUBNEGOTIATION)
                sub_.push_back(b);
            else
                sub_overflow_ = true;
            break;
        case State::SubIac:
            if (b == IAC) {
                if (sub_.size() < MAX_SUBNEGOTIATION)
                    sub_.push_back(IAC);
                else
                    sub_overflow_ = true;
                state_ = State::Sub;
            } else {
                // SE ends the subnegotiation; anything else is a framing error that ends it too.
                if (b == SE && !sub_overflow_ && sub_.size() >= 2 && sub_[0] == OPTION_COM_PORT)
                    events.push_back(
                        Event{Event::Type::ComPort, 0, 0, sub_[1], Bytes(sub_.begin() + 2, sub_.end()), data.size()});
                sub_.clear();
                state_ = State::Data;
            }
            break;
        }
    }
}

Options::Options(std::vector<std::uint8_t> local, std::vector<std::uint8_t> remote) {
    for (auto o : local) local_ok_[o] = true;
    for (auto o : remote) remote_ok_[o] = true;
}

Bytes Options::offer(std::uint8_t option) {
    // Marking the option on before the peer answers means the peer's agreeing DO draws no further
    // reply, so the exchange does not loop.
    local_on_[option] = true;
    return negotiation(WILL, option);
}

Bytes Options::request(std::uint8_t option) {
    remote_on_[option] = true;
    return negotiation(DO, option);
}

// This replies only when the state changes, so two sides never echo each other endlessly. DO for
// an allowed option that is already on only records acceptance and returns nothing; DO for an
// option not allowed answers WONT every time.
Bytes Options::answer(std::uint8_t verb, std::uint8_t option) {
    switch (verb) {
    case DO:
        if (!local_ok_[option]) return negotiation(WONT, option);
        accepted_[option] = true;
        if (local_on_[option]) return {};
        local_on_[option] = true;
        return negotiation(WILL, option);
    case DONT:
        accepted_[option] = false;
        if (!local_on_[option]) return {};
        local_on_[option] = false;
        return negotiation(WONT, option);
    case WILL:
        if (!remote_ok_[option]) return negotiation(DONT, option);
        if (remote_on_[option]) return {};
        remote_on_[option] = true;
        return negotiation(DO, option);
    case WONT:
        if (!remote_on_[option]) return {};
        remote_on_[option] = false;
        return negotiation(DONT, option);
    default:
        return {};
    }
}

}  // namespace lumivane::serial::rfc2217
