// The tunnel on POSIX sockets: the local site runs on the build host.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "release-site/connect_tunnel.h"
#include "release-site/listen_socket.h"

namespace lumivane::release_site {
namespace {

// The wait applies to each byte, so a client that keeps sending slowly is not cut off by a total
// limit.
constexpr int HEADER_WAIT_MS = 5000;
constexpr std::size_t MAX_HEADER = 8192;

// MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; on any error or zero send the rest is
// dropped silently.
void send_all(int socket, std::string_view text) {
    while (!text.empty()) {
        const ssize_t sent = ::send(socket, text.data(), text.size(), MSG_NOSIGNAL);
        if (sent <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// The request's header block, up to its empty line; empty when none came in time.
std::string read_header_block(int socket) {
    std::string block;
    // A block that reaches MAX_HEADER without the empty line is still returned and then judged by
    // its first line.
    while (block.find("\r\n\r\n") == std::string::npos && block.size() < MAX_HEADER) {
        pollfd ready{socket, POLLIN, 0};
        if (::poll(&ready, 1, HEADER_WAIT_MS) <= 0) return {};
        char c = 0;  // byte by byte: whatever follows the block belongs to the tunnel
        if (::recv(socket, &c, 1, 0) != 1) return {};
        block.push_back(c);
    }
    return block;
}

// Connects to the site's port on loopback; returns -1, with the socket closed, when the connection
// fails.
int connect_to_site(std::uint16_t port) {
    const int site = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (site < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(site, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(site);
        return -1;
    }
    return site;
}

// Copies both ways until both have ended; an end on one side is passed on to the other.
void relay(int client, int site) {
    std::array<pollfd, 2> ends{pollfd{client, POLLIN, 0}, pollfd{site, POLLIN, 0}};
    std::array<bool, 2> open{true, true};
    std::array<char, 16384> buffer;
    while (open[0] || open[1]) {
        for (auto& end : ends) end.revents = 0;
        // A closed side gets fd -1, which poll ignores, so only the open direction is watched.
        ends[0].fd = open[0] ? client : -1;
        ends[1].fd = open[1] ? site : -1;
        // The wait has no timeout; stop wakes it by shutting down both sockets.
        if (::poll(ends.data(), ends.size(), -1) < 0) return;
        for (int from = 0; from < 2; ++from) {
            if (!open[from] || ends[from].revents == 0) continue;
            const int source = from == 0 ? client : site;
            const int sink = from == 0 ? site : client;
            const ssize_t got = ::recv(source, buffer.data(), buffer.size(), 0);
            if (got < 0) return;  // a broken side ends both
            if (got == 0) {
                open[from] = false;
                ::shutdown(sink, SHUT_WR);
                continue;
            }
            send_all(sink, std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        }
    }
}

}  // namespace

struct ConnectTunnel::Impl {
    std::string host;
    std::uint16_t site_port;
    Mode mode;
    int listener = -1;
    std::thread acceptor;
    std::mutex mutex;
    bool stopping = false;
    // Each socket is listed from accept or keep until close_socket, so stop can shut down every
    // one that is in use.
    std::list<int> connections;  // open client and site sockets, shut down on stop
    // Threads are only joined at stop, so finished workers stay listed until then.
    std::list<std::thread> workers;

    void keep(int socket) {
        std::lock_guard lock(mutex);
        connections.push_back(socket);
    }
    // Removed from the list before it is closed, so that stop never shuts down a descriptor number
    // the system has reused.
    void close_socket(int socket) {
        {
            std::lock_guard lock(mutex);
            connections.remove(socket);
        }
        ::close(socket);
    }

    // The checks run in order: no header block closes silently, a wrong target gets 403 even in
    // LogonRequired mode, then 407, then 502 if the site cannot be reached.
    void serve(int client) {
        const std::string block = read_header_block(client);
        // The request line must match exactly, case and HTTP version included.
        const std::string expected = "CONNECT " + host + ":443 HTTP/1.1\r\n";
        if (block.empty()) {
            close_socket(client);
            return;
        }
        if (!block.starts_with(expected)) {
            send_all(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        } else if (mode == Mode::LogonRequired) {
            send_all(client,
                     "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Negotiate\r\n"
                     "Proxy-Authenticate: NTLM\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        } else if (const int site = connect_to_site(site_port); site < 0) {
            send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        } else {
            keep(site);
            // Success is only reported once the site connection exists, and bytes after the header
            // block are relayed unchanged.
            send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n");
            relay(client, site);
            close_socket(site);
        }
        close_socket(client);
    }

    void accept_loop() {
        for (;;) {
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            // stopping is checked under the same lock that stop sets it with, so a client accepted
            // during stop is closed, never served.
            std::lock_guard lock(mutex);
            if (stopping) {
                if (client >= 0) ::close(client);
                return;
            }
            // A failed accept while running is simply retried.
            if (client < 0) continue;
            // Listed before its worker starts, so stop can shut it down even before serve runs.
            connections.push_back(client);
            workers.emplace_back([this, client] { serve(client); });
        }
    }
};

// No socket exists until start is called.
ConnectTunnel::ConnectTunnel(std::string host, std::uint16_t site_port, Mode mode)
    : impl_(std::make_unique<Impl>()) {
    impl_->host = std::move(host);
    impl_->site_port = site_port;
    impl_->mode = mode;
}

ConnectTunnel::~ConnectTunnel() { stop(); }

std::uint16_t ConnectTunnel::start(const std::string& address, std::uint16_t port) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) throw std::runtime_error("cannot make a socket for the tunnel");
    set_listen_options(listener);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(port);
    socklen_t size = sizeof bound;
    // Any failing step closes the listener; getsockname yields the real port when 0 was asked for.
    if (::inet_pton(AF_INET, address.c_str(), &bound.sin_addr) != 1 ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 || ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
        ::close(listener);
        throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port) +
                                 ": the port is taken or the address is not this machine's");
    }
    impl_->listener = listener;
    impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
    return ntohs(bound.sin_port);
}

void ConnectTunnel::stop() {
    // Returns at once when never started or already stopped, so the destructor's call after an
    // explicit stop does nothing.
    if (!impl_ || impl_->listener < 0) return;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
        // Wakes the acceptor and every relay; each closes its own sockets.
        ::shutdown(impl_->listener, SHUT_RDWR);
        // Shutting down every connection wakes header reads and relays, which then close their own
        // sockets.
        for (const int socket : impl_->connections) ::shutdown(socket, SHUT_RDWR);
    }
    // The acceptor is joined first, so no worker can be added while the workers are joined.
    impl_->acceptor.join();
    for (auto& worker : impl_->workers) worker.join();
    ::close(impl_->listener);
    impl_->listener = -1;
}

}  // namespace lumivane::release_site
