/*
 * Implements TCP client and server sockets on Winsock, with each wait bounded by a timeout through
 * WSAPoll. TcpStream::connect resolves a host, tries its addresses in turn with a nonblocking
 * connect, and hands back a blocking socket that sends small writes without delay. receive,
 * send_all and wait_readable then work on that handle until close marks it invalid. TcpListener
 * binds one numeric address, records the port actually bound, and accept turns incoming
 * connections into TcpStream objects. Winsock is started once per process by the first connect or
 * listener, and failures surface as SerialError carrying the system's text and code.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "serial/serial_error.h"
#include "serial/tcp_failures.h"
#include "serial/tcp_socket.h"
#include "base/wide_text_win.h"

namespace lumivane::serial {
namespace {

// Requests Winsock 2.2 exactly once, even when several threads connect or listen at the same
// moment.
void start_winsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

// Formats a Winsock or resolver code as the system's wording followed by the number in
// parentheses, e.g. code 5 gives its text then " (5)".
std::string wsa_text(int code) { return windows_error_text(static_cast<DWORD>(code)) + " (" + std::to_string(code) + ")"; }

SOCKET as_socket(std::intptr_t handle) { return static_cast<SOCKET>(handle); }

// Converts a timeout to WSAPoll milliseconds. Zero or negative polls without waiting, and anything
// over an hour is capped at 3600000. The rest rounds up, so 1500 µs becomes 2 ms and 1 µs becomes
// 1 ms rather than 0.
int poll_ms(std::chrono::microseconds timeout) {
    auto us = timeout.count();
    if (us <= 0) return 0;
    if (us > std::int64_t(3600) * 1000000) return 3600 * 1000;
    return static_cast<int>((us + 999) / 1000);
}

// True when WSAPoll counts the socket as signalled, false on timeout; a failing poll throws
// SerialError of kind Io.
bool wait_for(SOCKET s, short events, std::chrono::microseconds timeout) {
    WSAPOLLFD p{s, events, 0};
    int r = WSAPoll(&p, 1, poll_ms(timeout));
    if (r == SOCKET_ERROR) throw SerialError(SerialError::Kind::Io, tcp_failures::wait_failed(wsa_text(WSAGetLastError())));
    return r > 0;
}

}  // namespace

// Closes the current socket first, then takes over the other's handle and leaves the other
// invalid, so exactly one object closes it; self-assignment does nothing.
TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = invalid;
    }
    return *this;
}

// Each failed address overwrites reason, so the thrown Open error carries the last address's
// cause, or HOST_WITHOUT_ADDRESS if the resolver returned no entries.
TcpStream TcpStream::connect(const std::string& host, std::uint16_t port, std::chrono::microseconds timeout) {
    start_winsock();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // The port goes to the resolver as a decimal service string; a resolver code is worded by the
    // same helper as Winsock codes.
    int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0) throw SerialError(SerialError::Kind::Open, tcp_failures::not_resolved(wsa_text(rc)));
    std::string reason = tcp_failures::HOST_WITHOUT_ADDRESS;
    for (addrinfo* a = found; a; a = a->ai_next) {
        SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == INVALID_SOCKET) {
            reason = wsa_text(WSAGetLastError());
            continue;
        }
        // Nonblocking mode makes connect return at once so the wait below can bound it by the
        // timeout.
        u_long nonblocking = 1;
        ioctlsocket(s, FIONBIO, &nonblocking);
        int r = ::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen));
        // WSAEWOULDBLOCK means the connect is still in progress. Writability shows it finished,
        // and SO_ERROR then tells success from refusal.
        if (r == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
            // The timeout applies to each address separately, so a host with three addresses can
            // take up to three timeouts.
            if (!wait_for(s, POLLOUT, timeout)) {
                reason = tcp_failures::no_answer_within(timeout);
                closesocket(s);
                continue;
            }
            int error = 0;
            int len = sizeof error;
            getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len);
            if (error) {
                reason = wsa_text(error);
                closesocket(s);
                continue;
            }
            // Marks the pending connect as completed so the error check below passes.
            r = 0;
        }
        if (r == SOCKET_ERROR) {
            reason = wsa_text(WSAGetLastError());
            closesocket(s);
            continue;
        }
        // Blocking mode is restored before the socket is handed out; receive waits with poll
        // before each recv instead.
        nonblocking = 0;
        ioctlsocket(s, FIONBIO, &nonblocking);
        BOOL one = TRUE;
        // TCP_NODELAY sends small writes at once instead of holding them to coalesce.
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
        freeaddrinfo(found);
        return TcpStream(static_cast<std::intptr_t>(s));
    }
    freeaddrinfo(found);
    throw SerialError(SerialError::Kind::Open, tcp_failures::not_connected(reason));
}

// Reports bytes read and whether the peer is gone. An invalid handle, an orderly shutdown (recv of
// 0), a reset and an abort all report closed. A timeout or a wake with nothing to read returns 0
// bytes, not closed. Any other error throws Io.
TcpStream::Received TcpStream::receive(std::uint8_t* into, std::size_t max, std::chrono::microseconds timeout) {
    if (handle_ == invalid) return {0, true};
    if (!wait_for(as_socket(handle_), POLLRDNORM, timeout)) return {0, false};
    int got = recv(as_socket(handle_), reinterpret_cast<char*>(into), static_cast<int>(max), 0);
    if (got > 0) return {static_cast<std::size_t>(got), false};
    if (got == 0) return {0, true};
    int code = WSAGetLastError();
    if (code == WSAEWOULDBLOCK) return {0, false};
    if (code == WSAECONNRESET || code == WSAECONNABORTED) return {0, true};
    throw SerialError(SerialError::Kind::Io, tcp_failures::receive_failed(wsa_text(code)));
}

// Loops because send may take only part of the buffer. A reset or aborted peer becomes a Closed
// error and other failures Io. An empty span sends nothing and never checks the handle.
void TcpStream::send_all(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (handle_ == invalid) throw SerialError(SerialError::Kind::Closed, tcp_failures::ALREADY_CLOSED);
        int sent = send(as_socket(handle_), reinterpret_cast<const char*>(bytes.data() + done),
                        static_cast<int>(bytes.size() - done), 0);
        if (sent == SOCKET_ERROR) {
            int code = WSAGetLastError();
            if (code == WSAECONNRESET || code == WSAECONNABORTED)
                throw SerialError(SerialError::Kind::Closed, tcp_failures::PEER_CLOSED);
            throw SerialError(SerialError::Kind::Io, tcp_failures::send_failed(wsa_text(code)));
        }
        done += static_cast<std::size_t>(sent);
    }
}

// An invalid handle reports readable, so the caller goes on to receive and learns there that the
// stream is closed.
bool TcpStream::wait_readable(std::chrono::microseconds timeout) {
    if (handle_ == invalid) return true;
    return wait_for(as_socket(handle_), POLLRDNORM, timeout);
}

// A second call does nothing, since the handle is already invalid.
void TcpStream::close() noexcept {
    if (handle_ == invalid) return;
    closesocket(as_socket(handle_));
    handle_ = invalid;
}

TcpListener::TcpListener(const std::string& host, std::uint16_t port) {
    start_winsock();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICHOST means host must be a literal address: no name lookup is done.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0) throw SerialError(SerialError::Kind::Open, "cannot listen on " + host + ": " + wsa_text(rc));
    // Only the first resolved address is used.
    SOCKET s = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    if (s == INVALID_SOCKET) {
        freeaddrinfo(found);
        throw SerialError(SerialError::Kind::Open, "cannot create a socket: " + wsa_text(WSAGetLastError()));
    }
    // The port is ours alone: without this, a program that sets SO_REUSEADDR could bind it too.
    BOOL exclusive = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    // Allows a backlog of 4 pending connections. A failure in either bind or listen closes the
    // socket and reports host and port.
    if (bind(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) == SOCKET_ERROR || listen(s, 4) == SOCKET_ERROR) {
        int code = WSAGetLastError();
        freeaddrinfo(found);
        closesocket(s);
        throw SerialError(SerialError::Kind::Open, "cannot listen on " + host + ":" + std::to_string(port) + ": " + wsa_text(code));
    }
    freeaddrinfo(found);
    // Reads back the bound address so port_ holds the real port, which differs from the request
    // when port 0 lets the system choose.
    sockaddr_storage bound{};
    int len = sizeof bound;
    getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len);
    port_ = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                        : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    // handle_ is set only after every step succeeded, so a throwing constructor leaves no open
    // socket behind.
    handle_ = static_cast<std::intptr_t>(s);
}

std::optional<TcpStream> TcpListener::accept(std::chrono::microseconds timeout) {
    // Closed, timed out and failed accepts all return nullopt alike.
    if (handle_ < 0) return std::nullopt;
    if (!wait_for(as_socket(handle_), POLLRDNORM, timeout)) return std::nullopt;
    SOCKET s = ::accept(as_socket(handle_), nullptr, nullptr);
    if (s == INVALID_SOCKET) return std::nullopt;
    BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    return TcpStream(static_cast<std::intptr_t>(s));
}

void TcpListener::close() noexcept {
    if (handle_ < 0) return;
    closesocket(as_socket(handle_));
    handle_ = -1;
}

}  // namespace lumivane::serial
