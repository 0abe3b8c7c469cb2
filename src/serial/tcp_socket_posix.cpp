/*
 * Gives TcpStream and TcpListener their POSIX sockets. connect tries each resolved address in turn
 * with a non-blocking connect bounded by the timeout. receive and wait_readable wait through
 * wait_for before touching the socket, and send_all loops until every byte is out. Peer resets and
 * end of stream are reported as closed rather than as errors; other failures throw SerialError
 * with the tcp_failures wording.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "serial/serial_error.h"
#include "serial/tcp_failures.h"
#include "serial/tcp_socket.h"

namespace lumivane::serial {
namespace {

std::string errno_text(int code) { return std::strerror(code); }

// Waits with microsecond precision where the system offers it: a paced serial line has
// bytes due every few microseconds, and rounding each wait up to a millisecond would slow it.
bool wait_for(int fd, short events, std::chrono::microseconds timeout) {
    pollfd p{fd, events, 0};
    // The timeout is clamped to between zero and one hour, so a negative one polls once and a huge
    // one cannot overflow the conversions below.
    auto us = std::clamp<std::int64_t>(timeout.count(), 0, std::int64_t(3600) * 1000000);
    for (;;) {
#ifdef __linux__
        timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
        int r = ::ppoll(&p, 1, &ts, nullptr);
#else
        // Without ppoll the wait is rounded up to whole milliseconds, so it is never shorter than
        // asked: 1500 µs waits 2 ms.
        int r = ::poll(&p, 1, static_cast<int>((us + 999) / 1000));
#endif
        // An interrupted wait starts again with the same timeout.
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) throw SerialError(SerialError::Kind::Io, tcp_failures::wait_failed(errno_text(errno)));
        // True whenever poll reports the descriptor, error and hang-up states included, so the
        // caller's next call meets them.
        return r > 0;
    }
}

}  // namespace

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
    if (this != &other) {
        // The stream's own socket is closed before it takes the other's. The other is left
        // invalid, so only one object closes the handle.
        close();
        handle_ = other.handle_;
        other.handle_ = invalid;
    }
    return *this;
}

TcpStream TcpStream::connect(const std::string& host, std::uint16_t port, std::chrono::microseconds timeout) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0) throw SerialError(SerialError::Kind::Open, tcp_failures::not_resolved(gai_strerror(rc)));
    // reason keeps only the latest failure, so the exception describes the last address tried.
    // Each address gets the full timeout.
    std::string reason = tcp_failures::HOST_WITHOUT_ADDRESS;
    for (addrinfo* a = found; a; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            reason = errno_text(errno);
            continue;
        }
        int flags = ::fcntl(fd, F_GETFL, 0);
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (r < 0 && errno == EINPROGRESS) {
            if (!wait_for(fd, POLLOUT, timeout)) {
                reason = tcp_failures::no_answer_within(timeout);
                ::close(fd);
                continue;
            }
            int error = 0;
            socklen_t len = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
            r = error ? -1 : 0;
            errno = error;
        }
        if (r < 0) {
            reason = errno_text(errno);
            ::close(fd);
            continue;
        }
        ::fcntl(fd, F_SETFL, flags);
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::freeaddrinfo(found);
        return TcpStream(fd);
    }
    ::freeaddrinfo(found);
    throw SerialError(SerialError::Kind::Open, tcp_failures::not_connected(reason));
}

TcpStream::Received TcpStream::receive(std::uint8_t* into, std::size_t max, std::chrono::microseconds timeout) {
    // A closed stream reads as closed, not as an error.
    if (handle_ == invalid) return {0, true};
    if (!wait_for(static_cast<int>(handle_), POLLIN, timeout)) return {0, false};
    for (;;) {
        ssize_t got = ::recv(static_cast<int>(handle_), into, max, 0);
        if (got > 0) return {static_cast<std::size_t>(got), false};
        if (got == 0) return {0, true};
        if (errno == EINTR) continue;
        // Nothing ready after the wait is reported as no data, not as a failure.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {0, false};
        // A reset or broken pipe is reported the same way as an orderly close.
        if (errno == ECONNRESET || errno == EPIPE) return {0, true};
        throw SerialError(SerialError::Kind::Io, tcp_failures::receive_failed(errno_text(errno)));
    }
}

void TcpStream::send_all(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (handle_ == invalid) throw SerialError(SerialError::Kind::Closed, tcp_failures::ALREADY_CLOSED);
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a signal that
        // would end the process. A partial send continues from where it stopped.
        ssize_t sent = ::send(static_cast<int>(handle_), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE || errno == ECONNRESET)
                throw SerialError(SerialError::Kind::Closed, tcp_failures::PEER_CLOSED);
            throw SerialError(SerialError::Kind::Io, tcp_failures::send_failed(errno_text(errno)));
        }
        done += static_cast<std::size_t>(sent);
    }
}

bool TcpStream::wait_readable(std::chrono::microseconds timeout) {
    // A closed stream is reported as readable, so the caller's next receive sees it closed at
    // once.
    if (handle_ == invalid) return true;
    return wait_for(static_cast<int>(handle_), POLLIN, timeout);
}

void TcpStream::close() noexcept {
    if (handle_ == invalid) return;
    ::close(static_cast<int>(handle_));
    handle_ = invalid;
}

TcpListener::TcpListener(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICHOST takes only literal addresses, with no name lookup, and only the first result
    // is bound.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0) throw SerialError(SerialError::Kind::Open, "cannot listen on " + host + ": " + gai_strerror(rc));
    int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    if (fd < 0) {
        ::freeaddrinfo(found);
        throw SerialError(SerialError::Kind::Open, "cannot create a socket: " + errno_text(errno));
    }
    // Lets a restarted server bind while old connections linger in TIME_WAIT; a port that
    // has a listener stays refused (no SO_REUSEPORT).
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, found->ai_addr, found->ai_addrlen) < 0 || ::listen(fd, 4) < 0) {
        int code = errno;
        ::freeaddrinfo(found);
        ::close(fd);
        throw SerialError(SerialError::Kind::Open,
                          "cannot listen on " + host + ":" + std::to_string(port) + ": " + errno_text(code));
    }
    ::freeaddrinfo(found);
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    // Reads back the port actually bound, which matters when port 0 asks the system to choose one.
    port_ = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                        : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    handle_ = fd;
}

std::optional<TcpStream> TcpListener::accept(std::chrono::microseconds timeout) {
    if (handle_ < 0) return std::nullopt;
    if (!wait_for(static_cast<int>(handle_), POLLIN, timeout)) return std::nullopt;
    int fd = ::accept4(static_cast<int>(handle_), nullptr, nullptr, SOCK_CLOEXEC);
    // A timeout and a failed accept both give nullopt.
    if (fd < 0) return std::nullopt;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return TcpStream(fd);
}

void TcpListener::close() noexcept {
    if (handle_ < 0) return;
    ::close(static_cast<int>(handle_));
    handle_ = -1;
}

}  // namespace lumivane::serial
