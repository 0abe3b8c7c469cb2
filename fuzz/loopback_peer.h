#pragma once
// The far end of a TCP connection on loopback that says its piece and then listens: it
// sends a fixed byte stream, ends its sending side, and takes in whatever the client still
// sends until the client closes. The client therefore reads the whole stream and then an
// orderly end, whatever it wrote meanwhile.
#include <cstdint>
#include <span>

namespace lumivane::fuzzing {

class LoopbackPeer {
public:
    LoopbackPeer();  // listens on 127.0.0.1, on a free port
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    std::uint16_t port() const { return port_; }
    // Serves one client (accepting it, waiting at most a few seconds for it) with `stream`.
    void serve_one(std::span<const std::uint8_t> stream);

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace lumivane::fuzzing
