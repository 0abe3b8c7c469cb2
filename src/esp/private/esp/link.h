#pragma once
// The framed command channel over a serial port: SLIP frames out and in, command packets
// answered by responses with the same opcode. Every wait is bounded by a deadline, and no
// more than one frame's worth of unconsumed bytes is held.
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <span>

#include "esp/logger.h"
#include "esp/protocol.h"
#include "esp/slip.h"
#include "serial/serial_port.h"

namespace lumivane::esp {

using Clock = std::chrono::steady_clock;

class Link {
public:
    // The largest frame a loader sends: a 4 KiB flash read packet, with room to spare.
    static constexpr std::size_t MAX_FRAME = 8192;
    // Frames that are skipped while waiting for one answer before the peer counts as confused.
    static constexpr int MAX_SKIPPED_FRAMES = 100;

    Link(serial::SerialPort& port, Logger& logger);

    serial::SerialPort& port() { return port_; }

    // While connecting, line noise and broken frames are expected and ignored; afterwards
    // they are errors.
    void set_tolerant(bool tolerant) { tolerant_ = tolerant; }

    void send_frame(std::span<const std::uint8_t> payload);
    void send_command(Op op, std::span<const std::uint8_t> data, std::uint32_t checksum_word = 0);

    // The next frame, or nothing when the deadline passes first.
    std::optional<Bytes> receive_frame(Clock::time_point deadline);

    // The response to op, or nothing at the deadline. Frames that answer something else are
    // skipped. A failure status is returned, not thrown.
    std::optional<Response> wait_response(Op op, Loader loader, Clock::time_point deadline);

    // Sends op and returns its successful response; throws EspError on time-out or failure.
    Response command(Op op, std::span<const std::uint8_t> data, Loader loader, std::chrono::milliseconds timeout,
                     std::uint32_t checksum_word = 0);

    // The next bytes as they arrive, without framing (frames already cut are handed back in
    // their wire form); empty at the deadline.
    Bytes receive_raw(Clock::time_point deadline);
    // Bytes taken raw that belong to the framed stream after all.
    void unread(std::span<const std::uint8_t> bytes);

    // Drops every byte received so far, here and in the port.
    void discard_input();

    // Reads raw bytes (no framing) until the deadline, keeping at most limit of them.
    std::string collect_text(Clock::time_point deadline, std::size_t limit);

    // "; вне кадров получено 12 байт, последние: ..." or nothing.
    std::string noise_note() const;

private:
    // One read of the port, waiting at most until the deadline; false when nothing came.
    bool fill(Clock::time_point deadline);
    std::size_t read_port(std::uint8_t* buffer, std::size_t size, Clock::time_point deadline);

    serial::SerialPort& port_;
    Logger& logger_;
    SlipDecoder decoder_{MAX_FRAME};
    std::deque<Bytes> frames_;
    bool tolerant_ = false;
};

}  // namespace lumivane::esp
