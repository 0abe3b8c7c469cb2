#pragma once
// A TCP relay on loopback between one client and an upstream server that keeps every byte
// the server sent, as the client received it.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "serial/tcp_socket.h"

namespace lumivane::seeds {

class RecordingProxy {
public:
    RecordingProxy(std::string upstream_host, std::uint16_t upstream_port);
    ~RecordingProxy();
    RecordingProxy(const RecordingProxy&) = delete;
    RecordingProxy& operator=(const RecordingProxy&) = delete;

    std::uint16_t port() const { return listener_.port(); }
    // Waits until the client has gone and returns what the server sent it.
    std::string finish();

private:
    void relay();

    std::string upstream_host_;
    std::uint16_t upstream_port_;
    serial::TcpListener listener_{"127.0.0.1", 0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string recorded_;
    std::thread thread_;
};

}  // namespace lumivane::seeds
