/*
 * Relays one loopback client to an upstream server on a background thread that the constructor
 * starts. Each chunk the server sends is appended to the buffer under the mutex before it is
 * forwarded. The relay polls both directions in turn with 1 ms waits. It ends when either side
 * closes, a SerialError is thrown, or the destructor sets the stop flag. finish joins the thread
 * and returns the buffer.
 */
#include "recording_proxy.h"

#include <chrono>
#include <optional>

#include "serial/serial_error.h"

namespace lumivane::seeds {

using namespace std::chrono_literals;

// thread_ is declared after every other member, so the relay starts only once the listener, flag
// and buffer exist.
RecordingProxy::RecordingProxy(std::string upstream_host, std::uint16_t upstream_port)
    : upstream_host_(std::move(upstream_host)), upstream_port_(upstream_port), thread_([this] { relay(); }) {}

RecordingProxy::~RecordingProxy() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

std::string RecordingProxy::finish() {
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return recorded_;
}

void RecordingProxy::relay() {
    std::optional<serial::TcpStream> client;
    while (!client && !stop_) client = listener_.accept(100ms);
    if (!client) return;
    try {
        auto upstream = serial::TcpStream::connect(upstream_host_, upstream_port_, 5s);
        std::uint8_t buffer[16384];
        while (!stop_) {
            const auto down = upstream.receive(buffer, sizeof buffer, 1ms);
            if (down.closed) break;
            if (down.count > 0) {
                {
                    std::lock_guard lock(mutex_);
                    recorded_.append(reinterpret_cast<const char*>(buffer), down.count);
                }
                client->send_all(std::span(buffer, down.count));
            }
            const auto up = client->receive(buffer, sizeof buffer, 1ms);
            if (up.closed) break;
            if (up.count > 0) upstream.send_all(std::span(buffer, up.count));
        }
    } catch (const serial::SerialError&) {
        // Either side gone: the recording ends there.
    }
}

}  // namespace lumivane::seeds
