#pragma once
// Plain TCP streams for the RFC 2217 client (and the test tools that serve it). The socket
// calls live in tcp_socket_posix.cpp and tcp_socket_win.cpp.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace lumivane::serial {

class TcpStream {
public:
    TcpStream() = default;
    ~TcpStream() { close(); }
    TcpStream(TcpStream&& other) noexcept : handle_(other.handle_) { other.handle_ = invalid; }
    TcpStream& operator=(TcpStream&& other) noexcept;
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    // Connects with Nagle's algorithm off: the bootloader protocol is request/answer with
    // small frames, where coalescing delays cost more than they save.
    static TcpStream connect(const std::string& host, std::uint16_t port, std::chrono::microseconds timeout);

    struct Received {
        std::size_t count = 0;
        bool closed = false;  // the peer ended the stream (or reset it)
    };
    // Waits at most timeout for data; count 0 without closed means the time ran out.
    Received receive(std::uint8_t* into, std::size_t max, std::chrono::microseconds timeout);
    // Blocks until every byte is handed to the system or the peer is gone (then throws).
    void send_all(std::span<const std::uint8_t> bytes);
    // True when a receive would not block (data, end of stream or error pending).
    bool wait_readable(std::chrono::microseconds timeout);
    bool is_open() const { return handle_ != invalid; }
    void close() noexcept;

private:
    friend class TcpListener;
    static constexpr std::intptr_t invalid = -1;
    explicit TcpStream(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = invalid;
};

class TcpListener {
public:
    // Listens on host:port; port 0 picks a free one (see port()).
    TcpListener(const std::string& host, std::uint16_t port);
    ~TcpListener() { close(); }
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    std::uint16_t port() const { return port_; }
    // Waits at most timeout for a client.
    std::optional<TcpStream> accept(std::chrono::microseconds timeout);
    void close() noexcept;

private:
    std::intptr_t handle_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace lumivane::serial
