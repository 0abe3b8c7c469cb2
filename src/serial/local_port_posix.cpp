// Local serial devices on POSIX systems, through termios: raw 8N1 without flow control,
// opened for this program alone.
//
// Reads poll, then read what is there: with VMIN and VTIME at 0, read() returns 0 whenever
// the queue is empty, so an empty read means a hang-up only when poll() says so too (bytes
// that woke the port may have been taken by another reader of the device meanwhile).
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "serial/device_holders.h"
#include "serial/local_port.h"
#include "serial/port_failures.h"
#include "serial/serial_error.h"
#include "serial/terminal_calls_posix.h"
#include "serial/termios_rates_posix.h"
#include "base/counts.h"

namespace lumivane::serial {
namespace {

using Clock = std::chrono::steady_clock;
using Kind = SerialError::Kind;

std::string errno_text(int code) { return std::strerror(code); }

// "1 байт из 1000", as a failed write reports what went.
std::string sent_of(std::size_t sent, std::size_t total) {
    return text::count(sent, text::nouns::BYTE) + " из " + text::grouped(total);
}

// How long the bytes take on the wire at the rate (10 bits a byte).
std::chrono::milliseconds wire_time_at(std::uint64_t bytes, std::uint32_t baud) {
    return std::chrono::milliseconds(bytes * 10 * 1000 / (baud ? baud : 9600));
}

// Milliseconds left until the deadline, for poll(): never negative.
int poll_wait(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// The answers of the modem-control requests on a device that has no modem lines: a
// pseudo-terminal says ENOTTY (older kernels EINVAL), some drivers say they do not support it.
bool means_no_lines(int code) { return code == ENOTTY || code == EINVAL || code == ENOTSUP || code == EOPNOTSUPP; }

class PosixPort final : public SerialPort {
public:
    explicit PosixPort(std::shared_ptr<TerminalCalls> calls) : calls_(std::move(calls)) {}
    ~PosixPort() override { close(); }

    void set_baud_rate(std::uint32_t baud) override {
        if (fd_ >= 0) apply_settings(baud, Kind::Io);
        baud_ = baud;
    }
    std::uint32_t baud_rate() const override { return baud_; }
    void set_read_timeout(std::chrono::milliseconds timeout) override { timeout_ = timeout; }
    std::chrono::milliseconds read_timeout() const override { return timeout_; }
    void set_dtr(bool active) override { set_lines(active, rts_); }
    void set_rts(bool active) override { set_lines(dtr_, active); }
    void set_lines(bool dtr_active, bool rts_active) override {
        dtr_ = dtr_active;
        rts_ = rts_active;
        if (fd_ >= 0) apply_lines();
    }

    void open(const std::string& device) override {
        check_opening_allowed();
        if (fd_ >= 0) throw port_failure(Kind::Open, device_, "порт уже открыт");
        device_ = device;
        // Not the controlling terminal of this process, and never blocking: reads and writes
        // wait in poll() with time-outs of their own.
        fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            const int code = errno;
            throw port_failure(open_failure_kind(code), device, "открытие: " + errno_text(code));
        }
        try {
            configure();
        } catch (...) {
            close();
            throw;
        }
    }
    bool is_open() const override { return fd_ >= 0; }
    std::string device() const override { return device_; }

    std::size_t read(std::uint8_t* into, std::size_t max) override {
        require_open();
        if (max == 0) return 0;
        const auto deadline = Clock::now() + timeout_;
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            const int ready = calls_->wait(&p, poll_wait(deadline));
            if (ready < 0) {
                if (errno == EINTR) continue;
                fail("ожидание данных", errno);
            }
            if (ready == 0) return 0;
            const ssize_t got = calls_->read(fd_, into, max);
            if (got > 0) return static_cast<std::size_t>(got);
            if (got == 0 && (p.revents & (POLLHUP | POLLERR))) lost("устройство отключено (конец данных)");
            if (got == 0 || errno == EAGAIN || errno == EINTR) {
                if (Clock::now() >= deadline) return 0;
                continue;
            }
            fail("чтение", errno);
        }
    }

    void write(std::span<const std::uint8_t> bytes) override {
        require_open();
        // Enough for the bytes at the configured rate, plus slack for the driver.
        const auto limit = wire_time_at(bytes.size(), baud_) + std::chrono::milliseconds(5000);
        const auto deadline = Clock::now() + limit;
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + sent, bytes.size() - sent);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) fail("запись: передано " + sent_of(sent, bytes.size()), errno);
            pollfd p{fd_, POLLOUT, 0};
            const int ready = ::poll(&p, 1, poll_wait(deadline));
            if (ready < 0 && errno != EINTR) fail("ожидание записи", errno);
            if (ready == 0)
                throw port_failure(Kind::Io, device_, "запись не завершилась за " + text::in_milliseconds(limit) +
                                                          ": передано " + sent_of(sent, bytes.size()));
            if (ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLOUT))
                lost("устройство отключено при записи: передано " + sent_of(sent, bytes.size()));
        }
    }
    // tcdrain() has no bound, and a bridge that stopped sending holds it for ever: the
    // output queue is watched instead, as long as its bytes need on the wire plus slack,
    // then discarded. Bytes that left the queue are in the adapter, as far as the system
    // can tell.
    void flush() override {
        require_open();
        int left = 0;
        if (calls_->output_queued(fd_, &left) != 0) {
            // A driver without TIOCOUTQ: its own wait, unbounded as it is.
            while (calls_->drain(fd_) != 0) {
                if (errno != EINTR) fail("ожидание передачи", errno);
            }
            return;
        }
        const auto limit = wire_time(left) + std::chrono::milliseconds(2000);
        const auto deadline = Clock::now() + limit;
        while (left > 0) {
            if (Clock::now() >= deadline) {
                calls_->discard(fd_, TCOFLUSH);
                throw port_failure(Kind::Io, device_,
                                   "передача не завершилась за " + text::in_milliseconds(limit) + ": в очереди осталось " +
                                       text::count(static_cast<std::uint64_t>(left), text::nouns::BYTE) +
                                       ", они отброшены");
            }
            const auto pause = std::clamp(wire_time(left), std::chrono::milliseconds(1), std::chrono::milliseconds(20));
            std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - Clock::now()));
            if (calls_->output_queued(fd_, &left) != 0) fail("ожидание передачи", errno);
        }
    }
    void discard_input() override {
        require_open();
        if (calls_->discard(fd_, TCIFLUSH) != 0) fail("сброс принятых данных", errno);
    }
    void close() noexcept override {
        if (fd_ < 0) return;
        // Both lines go back to inactive before the device is closed: a chip left with EN
        // held low would stay in reset. HUPCL does the same when the process dies first.
        if (lines_may_be_raised_ || (has_lines_ && (dtr_ || rts_))) {
            int bits = 0;
            if (calls_->get_modem_bits(fd_, &bits) == 0) {
                bits &= ~(TIOCM_DTR | TIOCM_RTS);
                calls_->set_modem_bits(fd_, &bits);
            }
        }
        if (exclusive_) ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);  // also releases the lock
        fd_ = -1;
        exclusive_ = false;
        has_lines_ = false;
        lines_may_be_raised_ = false;
    }

private:
    std::chrono::milliseconds wire_time(int bytes) const { return wire_time_at(static_cast<std::uint64_t>(bytes), baud_); }

    void require_open() const {
        if (fd_ < 0) throw port_failure(Kind::Closed, device_, "порт не открыт");
    }

    // A failed system call on the open device. A device that is gone answers EIO, ENXIO or
    // ENODEV, and most others leave it unusable too, so the port is closed: the lock goes
    // with it and the device can be opened again once it is back.
    [[noreturn]] void fail(const std::string& what, int code) {
        close();
        throw port_failure(Kind::Io, device_, what + ": " + errno_text(code));
    }
    [[noreturn]] void lost(const std::string& why) {
        close();
        throw port_failure(Kind::Closed, device_, why);
    }

    void configure() {
        if (!::isatty(fd_)) throw port_failure(Kind::Open, device_, "это не последовательный порт (не терминал)");
        // Exclusive use. TIOCEXCL refuses later opens by other users, but lets the superuser
        // through; the advisory lock refuses everyone who asks for it, as this program does.
        // A port that another program holds is left exactly as it is.
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            const int code = errno;
            throw port_failure(code == EWOULDBLOCK ? Kind::Busy : Kind::Open, device_,
                               "блокировка устройства: " + errno_text(code));
        }
        if (::ioctl(fd_, TIOCEXCL) != 0) {
            const int code = errno;
            throw port_failure(Kind::Open, device_, "монопольный доступ: " + errno_text(code));
        }
        exclusive_ = true;
        refuse_if_shared();
        // Opening raised DTR and RTS together, which resets nothing (both asserted cancel
        // out in the auto-reset circuit). The settings come first: a port left at B0 raises
        // both lines when it leaves B0. Then the lines go to their wanted state together.
        lines_may_be_raised_ = true;
        apply_settings(baud_, Kind::Open);
        apply_lines_at_open();
    }

    // Neither the lock nor TIOCEXCL keeps out a program that opened the device before us
    // without asking for either (a serial monitor, screen, a script): it would read the
    // module's answers too. Such a port is busy, as one that refuses us.
    void refuse_if_shared() {
        struct stat info {};
        if (::fstat(fd_, &info) != 0) return;
        const auto holder = other_holder_of(static_cast<std::uint64_t>(info.st_rdev));
        if (!holder) return;
        const std::string program = holder->program.empty() ? "" : "«" + holder->program + "» ";
        throw port_failure(Kind::Busy, device_,
                           "устройство уже открыто программой " + program + "(PID " + std::to_string(holder->pid) +
                               ") без блокировки");
    }

    void apply_settings(std::uint32_t baud, Kind kind) {
        const std::optional<speed_t> standard = termios_speed(baud);
        if (!standard)
            throw port_failure(kind, device_, "скорость " + std::to_string(baud) + " бод не поддерживается");
        const speed_t speed = *standard;
        termios t{};
        if (calls_->get_settings(fd_, &t) != 0) {
            const int code = errno;
            throw port_failure(kind, device_, "чтение настроек порта: " + errno_text(code));
        }
        ::cfmakeraw(&t);
        // HUPCL lowers both lines when the device is closed for the last time, also when
        // the process is killed in the middle of a reset pulse.
        t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
        t.c_cflag |= CS8 | CREAD | CLOCAL | HUPCL;
        t.c_iflag &= ~(IXON | IXOFF | IXANY);
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
        if (calls_->set_settings(fd_, &t) != 0) {
            const int code = errno;
            throw port_failure(kind, device_, "настройка " + std::to_string(baud) + " бод 8N1: " + errno_text(code));
        }
        // tcsetattr succeeds when any part of the settings took; a driver that refuses the
        // rate keeps its old one.
        termios applied{};
        if (calls_->get_settings(fd_, &applied) == 0 && ::cfgetospeed(&applied) != speed)
            throw port_failure(kind, device_, "устройство не приняло скорость " + std::to_string(baud) + " бод");
    }

    // Reads the modem bits and writes them back with DTR and RTS changed: one request.
    int write_lines() {
        int bits = 0;
        if (calls_->get_modem_bits(fd_, &bits) != 0) return errno;
        bits = dtr_ ? bits | TIOCM_DTR : bits & ~TIOCM_DTR;
        bits = rts_ ? bits | TIOCM_RTS : bits & ~TIOCM_RTS;
        return calls_->set_modem_bits(fd_, &bits) == 0 ? 0 : errno;
    }

    void apply_lines_at_open() {
        const int code = write_lines();
        has_lines_ = code == 0;
        lines_may_be_raised_ = false;
        if (code != 0 && !means_no_lines(code))
            throw port_failure(Kind::Open, device_, "линии DTR и RTS: " + errno_text(code));
    }

    void apply_lines() {
        const int code = write_lines();
        if (code == 0) return;
        if (means_no_lines(code))
            throw port_failure(Kind::NoControlLines, device_, "линии DTR и RTS: " + errno_text(code));
        fail("линии DTR и RTS", code);
    }

    std::shared_ptr<TerminalCalls> calls_;
    int fd_ = -1;
    std::string device_;
    std::uint32_t baud_ = 115200;
    std::chrono::milliseconds timeout_{1000};
    bool dtr_ = false;
    bool rts_ = false;
    bool has_lines_ = false;
    bool lines_may_be_raised_ = false;  // opened, the wanted state not yet applied
    bool exclusive_ = false;
};

}  // namespace

std::unique_ptr<SerialPort> create_local_port() { return std::make_unique<PosixPort>(std::make_shared<TerminalCalls>()); }

#ifdef LUMIVANE_TEST_SEAMS
std::unique_ptr<SerialPort> create_local_port(std::shared_ptr<TerminalCalls> calls) {
    return std::make_unique<PosixPort>(std::move(calls));
}
#endif

std::string local_port_library() { return "termios"; }

}  // namespace lumivane::serial
