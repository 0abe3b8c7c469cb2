#pragma once
// The way a Windows dev build reaches the local release site: WinHTTP asks this loopback
// listener, as it would ask a proxy, for a tunnel to the release host ("CONNECT host:443"),
// and the TLS conversation then runs through it to the site's own port unchanged. So the
// certificate check is WinHTTP's own, for the release host's name. Tests can also make it
// a proxy that asks for a Windows logon.
#include <cstdint>
#include <memory>
#include <string>

namespace lumivane::release_site {

class ConnectTunnel {
public:
    enum class Mode {
        Open,           // every tunnel to the release host is granted
        LogonRequired,  // every request is answered 407, asking for a Negotiate or NTLM logon
    };

    // Tunnels to `host`:443 lead to 127.0.0.1:`site_port`; anything else is refused.
    ConnectTunnel(std::string host, std::uint16_t site_port, Mode mode = Mode::Open);
    ~ConnectTunnel();
    ConnectTunnel(const ConnectTunnel&) = delete;
    ConnectTunnel& operator=(const ConnectTunnel&) = delete;

    // Binds `address`:`port` (0: any free port) for this listener alone and returns the
    // port. Fails with std::runtime_error when it cannot.
    std::uint16_t start(const std::string& address, std::uint16_t port);
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumivane::release_site
