#pragma once
// The termios, modem-control and read requests of a local port on POSIX systems, in one place: the
// port makes them through this interface, whose default makes each of the system's own.
// Test builds give a port one of their own that records the requests or answers for a
// device this machine does not have (a bridge with modem lines, an output queue that never
// empties, a wake-up whose bytes another reader took), the pseudo-terminal under it doing
// the rest.
#ifndef _WIN32
#include <poll.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <memory>

#include "serial/serial_port.h"

namespace lumivane::serial {

class TerminalCalls {
public:
    virtual ~TerminalCalls() = default;
    // Each answers as the system call does: 0, or -1 with errno set.
    virtual int get_settings(int fd, termios* settings);        // tcgetattr
    virtual int set_settings(int fd, const termios* settings);  // tcsetattr(TCSANOW)
    virtual int get_modem_bits(int fd, int* bits);              // TIOCMGET
    virtual int set_modem_bits(int fd, const int* bits);        // TIOCMSET
    virtual int output_queued(int fd, int* bytes);              // TIOCOUTQ
    virtual int drain(int fd);                                  // tcdrain
    virtual int discard(int fd, int queue);                     // tcflush
    // A read's wait and the read itself, as poll() and read() answer.
    virtual int wait(pollfd* watch, int milliseconds);          // poll, one descriptor
    virtual ssize_t read(int fd, void* into, std::size_t size);  // read
};

#ifdef LUMIVANE_TEST_SEAMS
// Test builds only: a local port whose requests go through `calls`.
std::unique_ptr<SerialPort> create_local_port(std::shared_ptr<TerminalCalls> calls);
#endif

}  // namespace lumivane::serial
#endif
