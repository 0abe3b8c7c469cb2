/*
 * Moves SLIP frames between the loader and the serial port under deadlines. Outgoing commands are
 * encoded and written. Bytes read from the port go through one SlipDecoder into a queue of frames,
 * which wait_response and command pick answers from by opcode. Every serial failure becomes
 * EspError(Port). While tolerant_ is set, broken framing and malformed answers are skipped instead
 * of thrown. receive_raw and unread let a caller read undecoded bytes and hand back what it did
 * not use.
 */
#include "esp/link.h"

#include <algorithm>

#include "esp/esp_error.h"
#include "serial/serial_error.h"
#include "base/counts.h"
#include "base/details.h"

namespace lumivane::esp {
namespace {

// Time left before the deadline, clamped at zero, so a deadline already passed gives a zero read
// time-out rather than a negative one.
std::chrono::milliseconds until(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

// Makes noise fit on one line of a message: line breaks show as \n and \r, and other unprintable
// bytes as dots. For example "ok\r\n" followed by byte 0x01 becomes ok\r\n. (a dot at the end).
std::string printable(const std::string& raw) {
    std::string out;
    for (unsigned char c : raw) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c >= 0x20 && c < 0x7F)
            out.push_back(static_cast<char>(c));
        else
            out += '.';
    }
    return out;
}

}  // namespace

Link::Link(serial::SerialPort& port, Logger& logger) : port_(port), logger_(logger) {}

void Link::send_frame(std::span<const std::uint8_t> payload) {
    Bytes wire = slip_encode(payload);
    try {
        port_.write(wire);
    } catch (const serial::SerialError& e) {
        throw EspError(EspError::Kind::Port, e.detail());
    }
}

void Link::send_command(Op op, std::span<const std::uint8_t> data, std::uint32_t checksum_word) {
    send_frame(command_packet(op, data, checksum_word));
}

std::size_t Link::read_port(std::uint8_t* buffer, std::size_t size, Clock::time_point deadline) {
    try {
        port_.set_read_timeout(until(deadline));
        return port_.read(buffer, size);
    } catch (const serial::SerialError& e) {
        throw EspError(EspError::Kind::Port, e.detail());
    }
}

// Returns false when the read brought no bytes before the deadline. Decoded frames are appended to
// frames_. In tolerant mode a framing error drops the rest of this read only.
bool Link::fill(Clock::time_point deadline) {
    std::uint8_t buffer[16384];
    std::size_t got = read_port(buffer, sizeof buffer, deadline);
    if (got == 0) return false;
    try {
        decoder_.feed(std::span<const std::uint8_t>(buffer, got), frames_);
    } catch (const EspError& e) {
        if (!tolerant_) throw;
        // Broken framing while the chip is still printing its boot text: the rest of this
        // read is skipped, the decoder has started over. Expected on every connection, so the
        // line says so before what was skipped.
        logger_.detail("При подключении пропущены помехи (это нормально): " + e.detail());
    }
    return true;
}

// A fill that returns nothing only sends the loop back to check the clock.
std::optional<Bytes> Link::receive_frame(Clock::time_point deadline) {
    while (frames_.empty() && Clock::now() < deadline) fill(deadline);
    if (frames_.empty()) return std::nullopt;
    Bytes frame = std::move(frames_.front());
    frames_.pop_front();
    return frame;
}

// Skips frames that answer another opcode or are not answers at all. Outside tolerant mode,
// skipping more than MAX_SKIPPED_FRAMES of them is a Protocol error. In tolerant mode it waits for
// the deadline instead.
std::optional<Response> Link::wait_response(Op op, Loader loader, Clock::time_point deadline) {
    int skipped = 0;
    for (;;) {
        auto frame = receive_frame(deadline);
        if (!frame) return std::nullopt;
        std::optional<Response> r;
        try {
            r = parse_response(*frame, op, loader);
        } catch (const EspError&) {
            if (!tolerant_) throw;
        }
        if (r) return r;
        if (++skipped > MAX_SKIPPED_FRAMES && !tolerant_)
            throw EspError(EspError::Kind::Protocol, "нет ответа на " + op_name(static_cast<std::uint8_t>(op)) +
                                                         ", хотя пришло кадров: " + text::grouped(MAX_SKIPPED_FRAMES));
    }
}

// The time-out is counted from after the command is sent. No answer raises Timeout, with any noise
// seen added. A failure status raises Command, with the loader's own error text.
Response Link::command(Op op, std::span<const std::uint8_t> data, Loader loader, std::chrono::milliseconds timeout,
                       std::uint32_t checksum_word) {
    send_command(op, data, checksum_word);
    auto r = wait_response(op, loader, Clock::now() + timeout);
    if (!r)
        throw EspError(EspError::Kind::Timeout, "нет ответа на " + op_name(static_cast<std::uint8_t>(op)) + " за " +
                                                    text::in_milliseconds(timeout) + noise_note());
    if (r->failed) throw EspError(EspError::Kind::Command, failure_text(op, loader, r->error));
    return *r;
}

// Frames already decoded come first, re-encoded as they were on the wire. Otherwise the decoder is
// reset, dropping any partial frame, and the bytes of one read are returned undecoded; they are
// empty at the deadline.
Bytes Link::receive_raw(Clock::time_point deadline) {
    if (!frames_.empty()) {
        Bytes wire = slip_encode(frames_.front());
        frames_.pop_front();
        return wire;
    }
    decoder_.reset();
    std::uint8_t buffer[4096];
    std::size_t got = read_port(buffer, sizeof buffer, deadline);
    return Bytes(buffer, buffer + got);
}

void Link::unread(std::span<const std::uint8_t> bytes) { decoder_.feed(bytes, frames_); }

// Drops the port's pending input, the queued frames, any partial frame and the noise history, so
// nothing received earlier is taken for the next answer.
void Link::discard_input() {
    try {
        port_.discard_input();
    } catch (const serial::SerialError& e) {
        throw EspError(EspError::Kind::Port, e.detail());
    }
    frames_.clear();
    decoder_.reset();
    decoder_.clear_noise();
}

// Reads without framing until the deadline and keeps only the last limit bytes. The read time-out
// is at least 1 ms, so the final read still waits.
std::string Link::collect_text(Clock::time_point deadline, std::size_t limit) {
    std::string text;
    std::uint8_t buffer[1024];
    while (Clock::now() < deadline) {
        std::size_t got = 0;
        try {
            port_.set_read_timeout(std::max(until(deadline), std::chrono::milliseconds(1)));
            got = port_.read(buffer, sizeof buffer);
        } catch (const serial::SerialError& e) {
            throw EspError(EspError::Kind::Port, e.detail());
        }
        text.append(reinterpret_cast<const char*>(buffer), got);
        if (text.size() > limit) text.erase(0, text.size() - limit);
    }
    return text;
}

// Adds a note only when noise was seen: its byte count and its last 80 bytes in printable form.
std::string Link::noise_note() const {
    if (decoder_.noise_count() == 0) return {};
    std::string recent = decoder_.recent_noise();
    if (recent.size() > 80) recent = recent.substr(recent.size() - 80);
    return "; вне кадров получено " + text::count(decoder_.noise_count(), text::nouns::BYTE) + ", последние: " +
           text::quoted(printable(recent));
}

}  // namespace lumivane::esp
