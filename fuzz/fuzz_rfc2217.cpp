// The RFC 2217 client against a hostile access server on loopback: the server sends the
// input (Telnet negotiation, port-control replies and serial data, in any order and any
// shape) and ends its side; the client opens the port, changes settings and reads to the
// end.
//
// Input: one byte that picks what the client does after opening, then the server's bytes.
//   bit 0: change the baud rate (waits for the server's reply)
//   bit 1: discard pending input
//   bit 2: assert DTR and RTS
//   bit 3: read one byte at a time
//   bit 4: read one byte before the settings, so that data waits while they are answered
//   bit 5: write bytes (0xFF among them) before reading
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "loopback_peer.h"
#include "serial/rfc2217_codec.h"
#include "serial/serial_error.h"
#include "serial/serial_port.h"

namespace {

using namespace lumivane;

// The serial data in a Telnet stream: doubled 0xFF taken once, negotiations and
// subnegotiations left out.
Bytes telnet_data(std::span<const std::uint8_t> stream) {
    using namespace serial::rfc2217;
    enum { Data, Command, Option, Sub, SubCommand } state = Data;
    Bytes data;
    for (std::uint8_t b : stream) {
        switch (state) {
        case Data:
            if (b == IAC) state = Command;
            else data.push_back(b);
            break;
        case Command:
            if (b == IAC) {
                data.push_back(b);
                state = Data;
            } else if (b == SB) {
                state = Sub;
            } else if (b == WILL || b == WONT || b == DO || b == DONT) {
                state = Option;
            } else {
                state = Data;
            }
            break;
        case Option: state = Data; break;
        case Sub: if (b == IAC) state = SubCommand; break;
        case SubCommand: state = b == IAC ? Sub : Data; break;
        }
    }
    return data;
}

bool ends_with(const Bytes& whole, const Bytes& tail) {
    return tail.size() <= whole.size() && std::equal(tail.begin(), tail.end(), whole.end() - static_cast<std::ptrdiff_t>(tail.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static fuzzing::LoopbackPeer peer;
    const std::uint8_t script = data[0];
    const std::span<const std::uint8_t> stream(data + 1, size - 1);
    std::thread server([&] { peer.serve_one(stream); });

    Bytes received;
    bool read_to_the_end = false;
    try {
        auto port = serial::create_port();
        port->set_read_timeout(std::chrono::milliseconds(1000));
        port->open("rfc2217://127.0.0.1:" + std::to_string(peer.port()));
        if (script & 16) {
            const Bytes first = port->read(1);
            received.insert(received.end(), first.begin(), first.end());
        }
        if (script & 1) port->set_baud_rate(921600);
        if (script & 2) {
            port->discard_input();
            received.clear();
        }
        if (script & 4) {
            port->set_dtr(true);
            port->set_rts(true);
        }
        if (script & 32) port->write(Bytes{0xFF, 'a', 0xFF, 0xFF});
        const std::size_t each = (script & 8) ? 1 : 4096;
        try {
            for (;;) {
                const Bytes got = port->read(each);
                received.insert(received.end(), got.begin(), got.end());
                if (received.size() > stream.size()) __builtin_trap();  // data out of nothing
            }
        } catch (const serial::SerialError& e) {
            // The server's end of stream, seen by a read.
            read_to_the_end = e.kind() == serial::SerialError::Kind::Closed;
            if (read_to_the_end && port->is_open()) __builtin_trap();
        }
    } catch (const serial::SerialError&) {
        // Refused negotiation or a closed connection while setting up: the port's own error.
    }
    server.join();

    if (read_to_the_end) {
        // Every data byte the server sent reaches the reader in order, except that a discard
        // drops what arrived before it.
        const Bytes sent = telnet_data(stream);
        if ((script & 2) ? !ends_with(sent, received) : received != sent) __builtin_trap();
    }
    return 0;
}
