#include <winsock2.h>

#include "release-site/listen_socket.h"

namespace lumivane::release_site {

// Without SO_EXCLUSIVEADDRUSE another program could bind the same port with SO_REUSEADDR
// and take over part of the connections.
void set_listen_options(std::intptr_t socket) {
    BOOL yes = TRUE;
    ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                 sizeof yes);
}

}  // namespace lumivane::release_site
