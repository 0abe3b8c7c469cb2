/*
 * Implements a serial port over a Telnet connection to an RFC 2217 access server. open connects;
 * negotiate then offers the COM-PORT-OPTION, waits for the server's DO, sets the rate, waits for
 * its echo and sends the framing and line settings. Every receive goes through pump, which feeds
 * the decoder, answers negotiation at once, queues server replies for wait_for_reply and appends
 * serial data to pending_. read serves bytes from pending_ starting at head_. Settings made while
 * closed are only stored and go out in the next negotiation.
 */
#include "serial/rfc2217_port.h"

#include <algorithm>
#include <deque>
#include <thread>

#include "serial/port_failures.h"
#include "serial/rfc2217_codec.h"
#include "serial/serial_error.h"
#include "serial/tcp_socket.h"
#include "base/counts.h"

namespace lumivane::serial {
namespace {

using Clock = std::chrono::steady_clock;
using namespace rfc2217;

constexpr const char* SCHEME = "rfc2217://";
constexpr auto CONNECT_TIMEOUT = std::chrono::seconds(5);
// How long the access server may take to agree to the option and to each parameter.
constexpr auto NEGOTIATION_TIMEOUT = std::chrono::seconds(3);
// Serial data that arrives while we wait for an answer to a setting is kept for later reads,
// up to this much; a peer that sends more than that within one wait is refused.
constexpr std::size_t MAX_PENDING = 1 << 20;

// A passed deadline is clamped to zero, so the next receive only polls. A deadline 5 ms gone gives
// 0 ms.
std::chrono::milliseconds remaining(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? std::chrono::milliseconds(0) : left;
}

class Rfc2217Port final : public SerialPort {
public:
    ~Rfc2217Port() override { close(); }

    void set_baud_rate(std::uint32_t baud) override {
        // A server that rejects the rate throws before baud_ changes. baud_rate() therefore keeps
        // the last rate that was confirmed, or stored while closed.
        if (stream_.is_open()) {
            send(com_port_command(SET_BAUDRATE, baud_value(baud)));
            wait_for_reply(SET_BAUDRATE, "скорость " + std::to_string(baud), [&](const Bytes& value) {
                return parse_baud(value) == baud;
            });
        }
        baud_ = baud;
    }
    std::uint32_t baud_rate() const override { return baud_; }
    void set_read_timeout(std::chrono::milliseconds timeout) override { timeout_ = timeout; }
    std::chrono::milliseconds read_timeout() const override { return timeout_; }
    // Control lines are not acknowledged before going on: some access servers never answer
    // them, and the order on the stream already fixes when they take effect.
    void set_dtr(bool active) override {
        if (stream_.is_open()) send(com_port_command(SET_CONTROL, active ? CONTROL_DTR_ON : CONTROL_DTR_OFF));
        dtr_ = active;
    }
    void set_rts(bool active) override {
        if (stream_.is_open()) send(com_port_command(SET_CONTROL, active ? CONTROL_RTS_ON : CONTROL_RTS_OFF));
        rts_ = active;
    }
    // The protocol changes one line per request, so both go in one segment, ordered so that
    // the state between them is never RTS alone asserted (EN low) on the way elsewhere: a
    // rising RTS comes after DTR, a falling one before it.
    void set_lines(bool dtr_active, bool rts_active) override {
        if (stream_.is_open()) {
            const Bytes dtr = com_port_command(SET_CONTROL, dtr_active ? CONTROL_DTR_ON : CONTROL_DTR_OFF);
            const Bytes rts = com_port_command(SET_CONTROL, rts_active ? CONTROL_RTS_ON : CONTROL_RTS_OFF);
            // Starts with whichever command must go first. From both lines off to both on: DTR on,
            // then RTS on. From both on to both off: RTS off, then DTR off. Either way the moment
            // between has DTR alone asserted.
            Bytes both = rts_active ? dtr : rts;
            const Bytes& second = rts_active ? rts : dtr;
            both.insert(both.end(), second.begin(), second.end());
            send(both);
        }
        dtr_ = dtr_active;
        rts_ = rts_active;
    }

    void open(const std::string& device) override {
        check_opening_allowed();
        if (stream_.is_open()) throw port_failure(SerialError::Kind::Open, device_, "порт уже открыт");
        NetworkAddress address = parse_network_port_name(device);
        device_ = device;
        try {
            stream_ = TcpStream::connect(address.host, address.port, CONNECT_TIMEOUT);
        } catch (const SerialError& e) {
            // A failed connection is reported with the Missing kind and the stream's own text.
            throw port_failure(SerialError::Kind::Missing, device_, e.detail());
        }
        try {
            negotiate();
        } catch (const SerialError& e) {
            // Closing first leaves the port closed after any failure in negotiation, so a later
            // open starts from a new connection.
            close();
            // An access server that holds its port for another client turns the next one away
            // before agreeing to anything.
            if (e.kind() == SerialError::Kind::Closed)
                throw port_failure(SerialError::Kind::Busy, device_, "сервер порта закрыл подключение до согласования RFC 2217");
            throw;
        } catch (...) {
            close();
            throw;
        }
    }
    bool is_open() const override { return stream_.is_open(); }
    std::string device() const override { return device_; }

    std::size_t read(std::uint8_t* into, std::size_t max) override {
        require_open();
        if (max == 0) return 0;
        auto deadline = Clock::now() + timeout_;
        // pump can succeed with only commands and no data, so the loop checks again until data
        // arrives, the deadline passes or a receive brings nothing.
        while (unread() == 0) {
            if (!pump(remaining(deadline))) break;
            if (Clock::now() >= deadline) break;
        }
        std::size_t n = std::min(max, unread());
        std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(head_), n, into);
        head_ += n;
        if (head_ == pending_.size()) {
            pending_.clear();
            head_ = 0;
        }
        return n;
    }

    void write(std::span<const std::uint8_t> bytes) override {
        require_open();
        // Every IAC in the data is doubled, so the server writes it to its line as data.
        send(escape_data(bytes));
    }
    // Bytes handed to the network are as far as this side can see; the access server
    // writes them to its line in order.
    void flush() override { require_open(); }
    void discard_input() override {
        require_open();
        send(com_port_command(PURGE_DATA, PURGE_RECEIVE));
        // Drop what has already reached us; the server drops what it still holds.
        while (pump(std::chrono::milliseconds(0))) {
        }
        pending_.clear();
        head_ = 0;
    }
    void close() noexcept override {
        stream_.close();
        pending_.clear();
        head_ = 0;
    }

private:
    void require_open() const {
        if (!stream_.is_open()) throw port_failure(SerialError::Kind::Closed, device_, "порт не открыт");
    }

    void send(const Bytes& bytes) {
        try {
            stream_.send_all(bytes);
        } catch (const SerialError& e) {
            // Any send failure closes the stream, so is_open() turns false and later calls throw
            // Closed.
            stream_.close();
            // The other end of the stream is the port's server; the rest the stream says itself.
            if (e.kind() == SerialError::Kind::Closed) throw port_failure(e.kind(), device_, "сервер порта закрыл подключение");
            throw port_failure(e.kind(), device_, e.detail());
        }
    }

    // Receives once (waiting at most timeout), answers Telnet requests and keeps data.
    // Returns false when nothing arrived in time.
    bool pump(std::chrono::milliseconds timeout) {
        std::uint8_t chunk[8192];
        TcpStream::Received got;
        try {
            got = stream_.receive(chunk, sizeof chunk, timeout);
        } catch (const SerialError& e) {
            stream_.close();
            throw port_failure(e.kind(), device_, e.detail());
        }
        if (got.closed) {
            stream_.close();
            throw port_failure(SerialError::Kind::Closed, device_, "сервер порта закрыл подключение");
        }
        if (got.count == 0) return false;
        Bytes data;
        events_.clear();
        decoder_.feed(std::span(chunk, got.count), data, events_);
        // The check comes before the data is added, so pending_ never exceeds MAX_PENDING. The
        // throw discards this chunk.
        if (unread() + data.size() > MAX_PENDING)
            throw port_failure(SerialError::Kind::Io, device_, "за время ожидания ответа сервера порта накопилось "
                                                                   "больше непрочитанных данных, чем допустимо: " +
                                                                   text::count(MAX_PENDING, text::nouns::BYTE));
        // The consumed prefix is dropped only when it is at least half the buffer, so each erase
        // moves no more bytes than were read since the last one. With 1000 bytes held and head_ at
        // 600, 600 are erased and 400 move to the front.
        if (head_ > 0 && head_ >= pending_.size() / 2) {
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
        }
        pending_.insert(pending_.end(), data.begin(), data.end());
        for (const Event& e : events_) {
            if (e.type == Event::Type::Negotiation) {
                // Answers go out during the receive itself, so the server gets them even if the
                // caller reads nothing more.
                Bytes reply = options_.answer(e.verb, e.option);
                if (!reply.empty()) send(reply);
            } else if (e.command >= SERVER_REPLY) {
                // Replies are kept for wait_for_reply. Only the newest 32 stay, so
                // acknowledgements nobody waits for, such as those of control lines, cannot pile
                // up.
                replies_.push_back(e);
                if (replies_.size() > 32) replies_.pop_front();
            }
        }
        return true;
    }

    template <typename Accept>
    void wait_for_reply(std::uint8_t command, const std::string& what, Accept accept) {
        auto deadline = Clock::now() + NEGOTIATION_TIMEOUT;
        for (;;) {
            for (auto it = replies_.begin(); it != replies_.end(); ++it) {
                if (it->command != command + SERVER_REPLY) continue;
                Bytes value = it->value;
                replies_.erase(it);
                if (!accept(value))
                    throw port_failure(SerialError::Kind::Negotiation, device_, "сервер порта не принял " + what);
                return;
            }
            if (Clock::now() >= deadline)
                throw port_failure(SerialError::Kind::Negotiation, device_,
                                   "сервер порта не подтвердил " + what + " за 3 с");
            pump(remaining(deadline));
        }
    }

    void negotiate() {
        Bytes hello;
        // All five requests go in one segment. Offering and requesting here marks them on, so the
        // server's agreeing answers draw no reply.
        for (const Bytes& part : {options_.offer(OPTION_COM_PORT), options_.offer(OPTION_BINARY),
                                  options_.request(OPTION_BINARY), options_.offer(OPTION_SGA),
                                  options_.request(OPTION_SGA)})
            hello.insert(hello.end(), part.begin(), part.end());
        send(hello);
        auto deadline = Clock::now() + NEGOTIATION_TIMEOUT;
        // The server accepts the COM-PORT-OPTION by sending DO, which Options records when pump
        // answers it.
        while (!options_.peer_accepted(OPTION_COM_PORT)) {
            if (Clock::now() >= deadline)
                throw port_failure(SerialError::Kind::Negotiation, device_,
                                   "нет управления портом RFC 2217: DO COM-PORT-OPTION не пришло за 3 с");
            pump(remaining(deadline));
        }
        // Only the rate is confirmed. Data size, parity, stop bits, flow control and lines are
        // sent without waiting, and the final purge of both directions keeps anything from before
        // the open from being read.
        send(com_port_command(SET_BAUDRATE, baud_value(baud_)));
        wait_for_reply(SET_BAUDRATE, "скорость " + std::to_string(baud_),
                       [&](const Bytes& value) { return parse_baud(value) == baud_; });
        Bytes setup;
        for (const Bytes& part : {com_port_command(SET_DATASIZE, 8), com_port_command(SET_PARITY, PARITY_NONE),
                                  com_port_command(SET_STOPSIZE, STOPSIZE_ONE),
                                  com_port_command(SET_CONTROL, CONTROL_NO_FLOW),
                                  com_port_command(SET_CONTROL, dtr_ ? CONTROL_DTR_ON : CONTROL_DTR_OFF),
                                  com_port_command(SET_CONTROL, rts_ ? CONTROL_RTS_ON : CONTROL_RTS_OFF),
                                  com_port_command(PURGE_DATA, PURGE_BOTH)})
            setup.insert(setup.end(), part.begin(), part.end());
        send(setup);
    }

    TcpStream stream_;
    Decoder decoder_;
    // The first list is what this side will do when asked, the second what the server may do. A
    // server's WILL ECHO is accepted; other options are refused.
    Options options_{{OPTION_BINARY, OPTION_SGA, OPTION_COM_PORT}, {OPTION_BINARY, OPTION_SGA, OPTION_ECHO}};
    std::vector<Event> events_;
    std::deque<Event> replies_;
    std::size_t unread() const { return pending_.size() - head_; }

    Bytes pending_;  // serial data received and not yet read, from head_ on
    // Bytes before head_ are already read; unread() counts the rest.
    std::size_t head_ = 0;
    std::string device_;
    std::uint32_t baud_ = 115200;
    std::chrono::milliseconds timeout_{1000};
    bool dtr_ = false;
    bool rts_ = false;
};

}  // namespace

NetworkAddress parse_network_port_name(const std::string& device) {
    auto bad = [&](const std::string& why) {
        return port_failure(SerialError::Kind::Open, device, "имя сетевого порта " + why + "; нужно rfc2217://хост:порт");
    };
    std::string prefix = SCHEME;
    // The scheme is matched without regard to case; each character of the name is lowered before
    // comparison.
    if (device.size() < prefix.size() ||
        !std::equal(prefix.begin(), prefix.end(), device.begin(), [](char a, char b) { return a == std::tolower(b); }))
        throw bad("не начинается с rfc2217://");
    std::string rest = device.substr(prefix.size());
    std::string host, port;
    if (!rest.empty() && rest.front() == '[') {
        auto close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') throw bad("с неверным хостом");
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
    } else {
        auto colon = rest.rfind(':');
        if (colon == std::string::npos) throw bad("без номера порта");
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    if (host.empty()) throw bad("без хоста");
    // At most five digits keeps stoul in range. The check below then rejects values such as 0 or
    // 70000.
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw bad("с неверным номером порта");
    unsigned long number = std::stoul(port);
    if (number == 0 || number > 65535) throw bad("с номером порта вне 1–65535");
    return {host, static_cast<std::uint16_t>(number)};
}

std::unique_ptr<SerialPort> create_rfc2217_port() { return std::make_unique<Rfc2217Port>(); }

}  // namespace lumivane::serial
