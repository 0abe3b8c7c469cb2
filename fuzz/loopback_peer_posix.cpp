#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "loopback_peer.h"

namespace lumivane::fuzzing {
namespace {

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string(what) + ": " + std::strerror(errno)); }

}  // namespace

LoopbackPeer::LoopbackPeer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) fail("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed port asks the kernel for a free port, which getsockname reads back below.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) fail("bind");
    if (::listen(listener_, 4) < 0) fail("listen");
    socklen_t length = sizeof address;
    if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) < 0) fail("getsockname");
    port_ = ntohs(address.sin_port);
}

LoopbackPeer::~LoopbackPeer() { ::close(listener_); }

void LoopbackPeer::serve_one(std::span<const std::uint8_t> stream) {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 5000) <= 0) return;  // the client never came: it failed before connecting
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    for (std::size_t sent = 0; sent < stream.size();) {
        const ssize_t n = ::send(client, stream.data() + sent, stream.size() - sent, MSG_NOSIGNAL);
        // A send interrupted by a signal is retried rather than ending the session.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the client has gone already
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(client, SHUT_WR);
    std::uint8_t sink[4096];
    for (;;) {
        const ssize_t n = ::recv(client, sink, sizeof sink, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
    }
    ::close(client);
}

}  // namespace lumivane::fuzzing
