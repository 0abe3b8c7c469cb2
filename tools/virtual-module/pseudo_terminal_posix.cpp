/*
 * Implements the pseudo-terminal on POSIX around one nonblocking master descriptor. The
 * constructor opens the master, grants and unlocks it, records the device path, makes the shared
 * settings raw at 115200, then opens and closes the device once so that later polls can report a
 * hang-up. Reads and writes never block: EAGAIN, EINTR and EIO count as nothing moved, and any
 * other error throws through fail. peer_open, peer_baud and make_raw all work through the settings
 * and poll state that master and device share.
 */
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "serial/termios_rates_posix.h"
#include "virtual-module/pseudo_terminal.h"

namespace lumivane::virtual_module {
namespace {

// Reads errno when it throws, so it must follow the failing call directly, before anything else
// can change errno.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

}  // namespace

PseudoTerminal::PseudoTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0) fail("posix_openpt");
    // A constructor that throws runs no destructor, so this block closes the master itself before
    // passing the error on.
    try {
        if (::grantpt(master_) != 0) fail("grantpt");
        if (::unlockpt(master_) != 0) fail("unlockpt");
        char name[128];
        if (::ptsname_r(master_, name, sizeof name) != 0) fail("ptsname_r");
        device_ = name;
        termios t{};
        if (::tcgetattr(master_, &t) != 0) fail("tcgetattr");
        ::cfmakeraw(&t);
        ::cfsetspeed(&t, B115200);
        if (::tcsetattr(master_, TCSANOW, &t) != 0) fail("tcsetattr");
        // Until the device has been opened once, the master cannot tell that nobody has it
        // open; after one open and close it sees the hang-up until the next program comes.
        const int slave = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (slave < 0) fail("open " + device_);
        ::close(slave);
    } catch (...) {
        ::close(master_);
        throw;
    }
}

PseudoTerminal::~PseudoTerminal() {
    if (master_ >= 0) ::close(master_);
}

// A zero-length poll: a timeout or a failed poll leaves hung_up false, so both of those count as
// open.
bool PseudoTerminal::peer_open() const { return !wait(std::chrono::microseconds(0), false).hung_up; }

std::uint32_t PseudoTerminal::peer_baud() const {
    termios t{};
    if (::tcgetattr(master_, &t) != 0) return 0;
    // The output speed is a termios constant; serial::termios_baud turns it into bits per second.
    return serial::termios_baud(::cfgetospeed(&t));
}

void PseudoTerminal::make_raw() {
    termios t{};
    // When the settings cannot be read, they are left as they are; a failing tcsetattr is not
    // reported.
    if (::tcgetattr(master_, &t) != 0) return;
    ::cfmakeraw(&t);
    ::tcsetattr(master_, TCSANOW, &t);
}

PseudoTerminal::Ready PseudoTerminal::wait(std::chrono::microseconds wait, bool for_writing) const {
    pollfd p{master_, static_cast<short>(POLLIN | (for_writing ? POLLOUT : 0)), 0};
    // The wait is split into whole seconds and nanoseconds: 1,500,000 µs gives {1 s, 500,000,000
    // ns}.
    timespec limit{static_cast<time_t>(wait.count() / 1000000), static_cast<long>(wait.count() % 1000000) * 1000};
    // A timeout or a failed poll reports nothing ready.
    if (::ppoll(&p, 1, &limit, nullptr) <= 0) return {};
    return {(p.revents & POLLIN) != 0, (p.revents & POLLOUT) != 0, (p.revents & POLLHUP) != 0};
}

std::size_t PseudoTerminal::read(std::uint8_t* into, std::size_t max) {
    const ssize_t got = ::read(master_, into, max);
    // EIO: the last program closed the device; what it wrote before has been read.
    if (got < 0 && (errno == EAGAIN || errno == EINTR || errno == EIO)) return 0;
    if (got < 0) fail("read " + device_);
    return static_cast<std::size_t>(got);
}

std::size_t PseudoTerminal::write(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return 0;
    const ssize_t put = ::write(master_, bytes.data(), bytes.size());
    // These cases take nothing, so the caller keeps every byte and offers it again later.
    if (put < 0 && (errno == EAGAIN || errno == EINTR || errno == EIO)) return 0;
    if (put < 0) fail("write " + device_);
    return static_cast<std::size_t>(put);
}

bool PseudoTerminal::hang_up() {
    // The hang-up of the device's side ends every open of it; the master stays.
    const int slave = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // With no device to open, there is no hang-up to make.
    if (slave < 0) return false;
    const bool done = ::ioctl(slave, TIOCVHANGUP) == 0;
    ::close(slave);
    return done;
}

}  // namespace lumivane::virtual_module
