/*
 * Serves the chip's UART to one TCP client at a time, speaking RFC 2217. run takes a held newcomer
 * or accepts a client, arms that connection's fault, and serves it until it closes, stop is
 * raised, a SerialError occurs or the disconnect fault cuts it. After each client it drops DTR and
 * RTS and discards what the chip said. serve decodes the stream into data and events, passes data
 * to a ChipWire in stream order with the events and answers com-port commands. A second client
 * that arrives during a session is held for HANDOVER_GRACE and then closed.
 */
#include "virtual-module/rfc2217_server.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <thread>

#include "serial/rfc2217_codec.h"
#include "serial/serial_error.h"
#include "virtual-module/chip_wire.h"

namespace lumivane::virtual_module {
namespace {

using namespace serial::rfc2217;
using std::chrono::milliseconds;

// The adapter's buffer towards the chip; past this the server stops reading the network,
// so a client that writes faster than the line is held back by TCP.
constexpr std::size_t RX_BUFFER_LIMIT = 64 * 1024;
// Given with the current time to wire.next_due; the result bounds how long each receive waits.
constexpr auto IDLE_WAKE = milliseconds(50);
// How often a served port looks for another client, and how long that client may wait for
// the one being served to leave (it may be closing just then) before it is turned away.
constexpr auto LOOK_FOR_NEWCOMERS = milliseconds(20);
constexpr auto HANDOVER_GRACE = milliseconds(300);

}  // namespace

Rfc2217Server::Rfc2217Server(VirtualEsp32& chip, const Options& options)
    : chip_(chip), options_(options), listener_(options.listen_host, options.listen_port), fault_(options.fault) {}

std::string Rfc2217Server::url() const { return "rfc2217://" + options_.listen_host + ":" + std::to_string(port()); }

// With a plan, the connection at index connections_ (counted from 0) gets that entry and any later
// one gets none: a two-entry plan leaves the third connection faultless. Resetting
// disconnect_fired_ lets each planned cut strike once in its own connection.
void Rfc2217Server::arm_next_fault() {
    if (options_.fault_plan.empty()) return;
    fault_ = connections_ < options_.fault_plan.size() ? options_.fault_plan[connections_] : Fault{};
    disconnect_fired_ = false;
    chip_.arm_fault(fault_);
    if (options_.verbose)
        std::cerr << "virtual-module: connection " << connections_ + 1 << " of the fault plan\n";
}

void Rfc2217Server::run(const std::atomic<bool>& stop) {
    while (!stop) {
        // A held newcomer is served first, with no new accept; the moved-from optional is still
        // engaged, so it is reset.
        std::optional<serial::TcpStream> client = std::move(waiting_);
        waiting_.reset();
        // The 100 ms limit lets the loop see stop at least that often while no one connects.
        if (!client) client = listener_.accept(milliseconds(100));
        if (!client) continue;
        // Arming before the increment makes the first connection take plan entry 0.
        arm_next_fault();
        ++connections_;
        // A SerialError ends only this connection; other exceptions leave run.
        try {
            serve(*client, stop);
        } catch (const serial::SerialError& e) {
            if (options_.verbose) std::cerr << "virtual-module: connection ended: " << e.what() << '\n';
        }
        client->close();
        // The adapter is unplugged from the host: its lines go back to inactive.
        chip_.set_lines(false, false, Clock::now());
        // Output the chip made with nobody connected is dropped, so the next client does not
        // receive stale bytes.
        chip_.advance(Clock::now());
        chip_.tx().clear();
    }
}

void Rfc2217Server::serve(serial::TcpStream& client, const std::atomic<bool>& stop) {
    // The disconnect fault strikes once: in the module's life, or in its connection of a plan.
    const bool cut_pending = fault_.kind == FaultKind::DisconnectAfter && !disconnect_fired_;
    ChipWire wire(chip_, options_, cut_pending ? fault_ : Fault{});
    serial::rfc2217::Options negotiation{{OPTION_BINARY, OPTION_SGA, OPTION_ECHO}, {OPTION_BINARY, OPTION_SGA, OPTION_COM_PORT}};
    Decoder decoder;
    // Stays 115200 until the client sets a nonzero rate.
    std::uint32_t host_baud = 115200;
    bool dtr = false, rts = false;

    auto send = [&](const Bytes& bytes) { client.send_all(bytes); };
    auto reply = [&](std::uint8_t command, std::span<const std::uint8_t> value) {
        // RFC 2217 answers each command with its code plus SERVER_REPLY.
        send(com_port_command(static_cast<std::uint8_t>(command + SERVER_REPLY), value));
    };
    auto handle = [&](const Event& e, Clock::time_point now) {
        if (e.type == Event::Type::Negotiation) {
            Bytes answer = negotiation.answer(e.verb, e.option);
            if (!answer.empty()) send(answer);
            return;
        }
        // An empty value reads as 0, which RFC 2217 treats as a query for most settings.
        std::uint8_t value = e.value.empty() ? 0 : e.value[0];
        switch (e.command) {
        case SET_BAUDRATE: {
            // A rate of 0 is a query: host_baud stays as it is and the reply carries it, such as
            // 115200.
            std::uint32_t baud = parse_baud(e.value);
            if (baud != 0) host_baud = baud;
            reply(SET_BAUDRATE, baud_value(host_baud));
            break;
        }
        // A 0 query is answered with the fixed 8 data bits, no parity and one stop bit.
        case SET_DATASIZE: reply(e.command, Bytes{value ? value : std::uint8_t(8)}); break;
        case SET_PARITY: reply(e.command, Bytes{value ? value : PARITY_NONE}); break;
        case SET_STOPSIZE: reply(e.command, Bytes{value ? value : STOPSIZE_ONE}); break;
        case SET_CONTROL:
            switch (value) {
            case CONTROL_DTR_ON: dtr = true; break;
            case CONTROL_DTR_OFF: dtr = false; break;
            case CONTROL_RTS_ON: rts = true; break;
            case CONTROL_RTS_OFF: rts = false; break;
            case CONTROL_QUERY_DTR: value = dtr ? CONTROL_DTR_ON : CONTROL_DTR_OFF; break;
            case CONTROL_QUERY_RTS: value = rts ? CONTROL_RTS_ON : CONTROL_RTS_OFF; break;
            // 0 asks for the flow-control setting, which is always none.
            case 0: value = CONTROL_NO_FLOW; break;
            default: break;
            }
            // Runs after every SET_CONTROL, queries included, with the current pair of lines.
            chip_.set_lines(dtr, rts, now);
            reply(SET_CONTROL, Bytes{value});
            break;
        case PURGE_DATA:
            if (value == PURGE_RECEIVE || value == PURGE_BOTH) wire.purge_towards_host();
            if (value == PURGE_TRANSMIT || value == PURGE_BOTH) wire.purge_towards_chip();
            reply(PURGE_DATA, Bytes{value});
            break;
        case SIGNATURE: {
            std::string name = "lumivane virtual ESP32";
            reply(SIGNATURE, Bytes(name.begin(), name.end()));
            break;
        }
        // Any other command is echoed with its own value.
        default: reply(e.command, e.value); break;
        }
    };

    std::uint8_t buffer[16384];
    while (!stop) {
        auto now = Clock::now();
        watch_newcomers(now);
        // A false result is the disconnect fault; marking it fired keeps it from striking again,
        // and run then closes the client.
        if (!wire.pump(now, host_baud, [&](Bytes out) { send(escape_data(out)); })) {
            disconnect_fired_ = true;
            return;
        }
        auto wait = std::chrono::duration_cast<std::chrono::microseconds>(wire.next_due(now, IDLE_WAKE) - Clock::now());
        if (wait.count() < 0) wait = std::chrono::microseconds(0);
        // While the chip's side holds 64 KiB or more, the socket goes unread, so TCP holds the
        // client back.
        if (wire.waiting_for_chip() >= RX_BUFFER_LIMIT) {
            std::this_thread::sleep_for(wait);
            continue;
        }
        auto got = client.receive(buffer, sizeof buffer, wait);
        if (got.closed) return;
        // A timeout with no bytes; the loop pumps the wire again.
        if (got.count == 0) continue;
        Bytes data;
        std::vector<Event> events;
        decoder.feed(std::span<const std::uint8_t>(buffer, got.count), data, events);
        now = Clock::now();
        // Settings and line changes act when they arrive, in stream order with the data
        // around them; data joins the line behind what is still crossing it.
        std::size_t pushed = 0;
        // Example: 10 data bytes with a SET_BAUDRATE at position 4 send bytes 0–3 at the old rate,
        // then apply the rate, then send bytes 4–9 at the new one.
        auto push_until = [&](std::size_t end) {
            if (end <= pushed) return;
            wire.from_host(Bytes(data.begin() + static_cast<std::ptrdiff_t>(pushed), data.begin() + static_cast<std::ptrdiff_t>(end)),
                           host_baud, now);
            pushed = end;
        };
        for (const Event& e : events) {
            push_until(e.data_position);
            handle(e, now);
        }
        push_until(data.size());
    }
}

// While nobody waits, a nonblocking accept is tried at most once every LOOK_FOR_NEWCOMERS.
void Rfc2217Server::watch_newcomers(Clock::time_point now) {
    if (!waiting_) {
        if (now < next_look_) return;
        next_look_ = now + LOOK_FOR_NEWCOMERS;
        waiting_ = listener_.accept(std::chrono::microseconds(0));
        waiting_since_ = now;
        return;
    }
    // A newcomer kept within the grace is served next by run if the current client leaves in time.
    if (now - waiting_since_ < HANDOVER_GRACE) return;
    if (options_.verbose) std::cerr << "virtual-module: turned away a second client: the port is in use\n";
    waiting_->close();
    waiting_.reset();
}

}  // namespace lumivane::virtual_module
