#include <sys/socket.h>

#include "release-site/listen_socket.h"

namespace lumivane::release_site {

// SO_REUSEADDR only lets a restarted site bind while connections of the previous one linger
// in TIME_WAIT; a port with a listener stays refused. SO_REUSEPORT, which the HTTP library
// sets by default, would let any number of sites bind the same port.
void set_listen_options(std::intptr_t socket) {
    int yes = 1;
    ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace lumivane::release_site
