#pragma once
// A small HTTPS server on loopback that answers each GET with an answer chosen by a
// handler, down to the framing: a Content-Length that lies, a body cut short, a stall in
// the middle. The local release site and the download tests both stand on it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumivane::release_site {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Answer {
    int status = 200;
    std::string body;
    HeaderList headers;  // sent besides the framing headers
    enum class Framing {
        Length,   // "Content-Length" (the body's length unless content_length says otherwise)
        Close,    // no length: the body ends when the connection closes
        Chunked,  // chunked transfer encoding
    } framing = Framing::Length;
    std::optional<std::string> content_length;  // the header's text, whatever the body is
    std::optional<std::size_t> cut_after;       // close the connection after this many body bytes
    std::optional<std::size_t> stall_after;     // stop sending after this many body bytes ...
    std::chrono::milliseconds stall_for{0};     // ... for this long (or until the server stops)
};

struct RequestSeen {
    std::string method;
    std::string path;
    HeaderList headers;  // as the client sent them, "Host" included
};

class SiteServer {
public:
    using Handler = std::function<Answer(const RequestSeen&)>;
    using Log = std::function<void(const std::string& line)>;

    SiteServer(const std::string& cert_file, const std::string& key_file, Handler handler, Log log = {});
    ~SiteServer();
    SiteServer(const SiteServer&) = delete;
    SiteServer& operator=(const SiteServer&) = delete;

    // Binds `address`:`port` (0: any free port), starts serving and returns the port.
    // Fails with std::runtime_error when the address cannot be bound.
    std::uint16_t start(const std::string& address, std::uint16_t port);
    void stop();

    std::vector<RequestSeen> requests() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumivane::release_site
