/*
 * Forwards each TerminalCalls method to the matching POSIX terminal, ioctl or poll call and
 * returns its result unchanged, so errno stays set for the caller. Settings take effect
 * immediately through TCSANOW, and wait watches exactly one descriptor.
 */
#include "serial/terminal_calls_posix.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace lumivane::serial {

int TerminalCalls::get_settings(int fd, termios* settings) { return ::tcgetattr(fd, settings); }
int TerminalCalls::set_settings(int fd, const termios* settings) { return ::tcsetattr(fd, TCSANOW, settings); }
int TerminalCalls::get_modem_bits(int fd, int* bits) { return ::ioctl(fd, TIOCMGET, bits); }
int TerminalCalls::set_modem_bits(int fd, const int* bits) { return ::ioctl(fd, TIOCMSET, bits); }
int TerminalCalls::output_queued(int fd, int* bytes) { return ::ioctl(fd, TIOCOUTQ, bytes); }
int TerminalCalls::drain(int fd) { return ::tcdrain(fd); }
int TerminalCalls::discard(int fd, int queue) { return ::tcflush(fd, queue); }
int TerminalCalls::wait(pollfd* watch, int milliseconds) { return ::poll(watch, 1, milliseconds); }
ssize_t TerminalCalls::read(int fd, void* into, std::size_t size) { return ::read(fd, into, size); }

}  // namespace lumivane::serial
