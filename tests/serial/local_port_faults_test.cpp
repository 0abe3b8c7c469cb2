// The termios port against the faults that a pseudo-terminal alone would hide: another
// reader of the device, another program that holds it without a lock, an adapter whose
// output queue never empties, and the order and end state of the modem lines of an adapter
// that has them. The pseudo-terminal carries the bytes; where the device must answer as one
// this machine does not have, the port's termios requests are answered in its place.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "serial/serial_error.h"
#include "serial/serial_port.h"
#include "serial/terminal_calls_posix.h"
#include "support/serial_failure.h"
#include "virtual-module/pseudo_terminal.h"

namespace lumivane::serial {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using virtual_module::PseudoTerminal;

using testing::serial_failure_of;

std::unique_ptr<SerialPort> open_port(const std::string& device, std::chrono::milliseconds timeout,
                                      std::shared_ptr<TerminalCalls> calls = std::make_shared<TerminalCalls>()) {
    auto port = create_local_port(std::move(calls));
    port->set_read_timeout(timeout);
    port->open(device);
    return port;
}

void give_to_port(PseudoTerminal& pty, std::uint8_t byte) {
    const auto deadline = Clock::now() + 5s;
    while (pty.write(std::span(&byte, 1)) == 0 && Clock::now() < deadline) pty.wait(10ms, true);
}

// Another reader of the same device in this process, opened before the port (so neither the
// lock nor TIOCEXCL stands in its way), taking whatever arrives.
class OtherReader {
public:
    explicit OtherReader(const std::string& device)
        : fd_(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)), thread_([this] { run(); }) {}
    ~OtherReader() {
        stop_ = true;
        thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    bool opened() const { return fd_ >= 0; }
    long taken() const { return taken_; }

private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            std::uint8_t buffer[64];
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got > 0) taken_ += got;
        }
    }
    int fd_;
    std::atomic<bool> stop_{false};
    std::atomic<long> taken_{0};
    std::thread thread_;
};

// Each byte arrives while both readers wait, and wakes both; whichever reads first gets it.
// The port must take a wake-up whose byte the other reader took for what it is, not for an
// unplugged adapter.
TEST(LocalPortFaults, AWakeUpWhoseBytesAnotherReaderTookIsNoHangUp) {
    constexpr long BYTES = 300;
    PseudoTerminal pty;
    OtherReader other(pty.device());
    ASSERT_TRUE(other.opened());
    auto port = open_port(pty.device(), 50ms);
    std::thread device([&] {
        for (long i = 0; i < BYTES; ++i) {
            std::this_thread::sleep_for(5ms);
            give_to_port(pty, static_cast<std::uint8_t>(i));
        }
    });
    long port_got = 0;
    const auto deadline = Clock::now() + 20s;
    try {
        while (port_got + other.taken() < BYTES && Clock::now() < deadline) {
            std::uint8_t buffer[64];
            port_got += static_cast<long>(port->read(buffer, sizeof buffer));
        }
    } catch (const SerialError& e) {
        ADD_FAILURE() << "after " << port_got + other.taken() << " bytes: " << e.what();
    }
    device.join();
    EXPECT_TRUE(port->is_open());
    EXPECT_GT(other.taken(), 0) << "the other reader never won: the case shows nothing";
    EXPECT_GT(port_got, 0) << "the port never won: the case shows nothing";
    // Each byte went to exactly one of the two.
    EXPECT_EQ(port_got + other.taken(), BYTES);
}

// The same wake-up as the system answers it: poll() reports the event, read() finds nothing.
// Only a hang-up or an error reported with it ends the link; bytes taken by another reader
// send the port back to waiting.
class RecordedWakeUps : public TerminalCalls {
public:
    explicit RecordedWakeUps(std::deque<short> events) : events_(std::move(events)) {}
    int wait(pollfd* watch, int milliseconds) override {
        if (events_.empty()) return TerminalCalls::wait(watch, milliseconds);
        watch->revents = events_.front();
        events_.pop_front();
        answered_ = true;
        return 1;
    }
    ssize_t read(int fd, void* into, std::size_t size) override {
        if (!answered_) return TerminalCalls::read(fd, into, size);
        answered_ = false;
        return 0;
    }

private:
    std::deque<short> events_;
    bool answered_ = false;
};

TEST(LocalPortFaults, AnEmptyReadIsAHangUpOnlyWhenPollSaysSo) {
    const struct {
        const char* name;
        std::deque<short> events;
        bool lost;
    } cases[] = {
        {"bytes taken by another reader", {POLLIN, POLLIN, POLLIN}, false},
        {"a hang-up", {POLLIN | POLLHUP}, true},
        {"an error", {POLLERR}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PseudoTerminal pty;
        auto port = open_port(pty.device(), 2000ms, std::make_shared<RecordedWakeUps>(c.events));
        give_to_port(pty, 'k');
        std::uint8_t buffer[8];
        if (c.lost) {
            const SerialError e = serial_failure_of([&] { port->read(buffer, sizeof buffer); });
            EXPECT_EQ(e.kind(), SerialError::Kind::Closed) << e.what();
            EXPECT_EQ(e.detail(), "устройство отключено (конец данных)");
            EXPECT_FALSE(port->is_open());
        } else {
            std::size_t got = 0;
            EXPECT_NO_THROW(got = port->read(buffer, sizeof buffer));
            ASSERT_EQ(got, 1u);
            EXPECT_EQ(buffer[0], 'k');
            EXPECT_TRUE(port->is_open());
        }
    }
}

// A program that opened the device without a lock, as `screen` or a script does: here a shell
// that opens it and becomes `sleep`, keeping the device open.
class UnlockedHolder {
public:
    explicit UnlockedHolder(const std::string& device) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl("/bin/sh", "sh", "-c", "exec sleep 60 3<>\"$0\"", device.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Ready once its open file shows in /proc.
        const auto deadline = Clock::now() + 5s;
        std::error_code ec;
        while (Clock::now() < deadline) {
            const auto link = std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/fd/3", ec);
            if (!ec && link == device) {
                ready_ = true;
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    ~UnlockedHolder() { end(); }
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

TEST(LocalPortFaults, APortThatAnotherProgramHoldsWithoutALockIsBusy) {
    PseudoTerminal pty;
    UnlockedHolder holder(pty.device());
    ASSERT_TRUE(holder.ready());
    auto port = create_port();
    const SerialError busy = serial_failure_of([&] { port->open(pty.device()); });
    EXPECT_EQ(busy.kind(), SerialError::Kind::Busy) << busy.what();
    EXPECT_EQ(busy.sentence(), "Порт " + pty.device() +
                                   " занят другой программой. Закройте Serial Monitor, Arduino IDE и другие программы, "
                                   "которые могут держать этот порт, и повторите.");
    EXPECT_EQ(busy.detail(),
              "устройство уже открыто программой «sleep» (PID " + std::to_string(holder.pid()) + ") без блокировки");
    EXPECT_FALSE(port->is_open());

    // Refused before anything was changed on the device, and free again once the program ends.
    holder.end();
    port->open(pty.device());
    EXPECT_TRUE(port->is_open());
}

// termios requests answered for an adapter that this machine does not have; the rest goes to
// the pseudo-terminal. Records what the port asked for.
class AdapterCalls : public TerminalCalls {
public:
    // An adapter with modem lines: the bits are kept here.
    int get_modem_bits(int, int* bits) override {
        std::lock_guard lock(mutex_);
        *bits = bits_;
        return 0;
    }
    int set_modem_bits(int, const int* bits) override {
        std::lock_guard lock(mutex_);
        bits_ = *bits;
        log_.push_back(std::string("lines DTR=") + (*bits & TIOCM_DTR ? "1" : "0") + " RTS=" + (*bits & TIOCM_RTS ? "1" : "0"));
        return 0;
    }
    int set_settings(int fd, const termios* settings) override {
        {
            std::lock_guard lock(mutex_);
            log_.push_back(std::string("settings") + (settings->c_cflag & HUPCL ? " HUPCL" : ""));
        }
        return TerminalCalls::set_settings(fd, settings);
    }
    // An output queue that holds `stuck` bytes for ever, or empties by `step` a request.
    int output_queued(int, int* bytes) override {
        std::lock_guard lock(mutex_);
        *bytes = queued_;
        queued_ = std::max(0, queued_ - step_);
        return 0;
    }
    int discard(int fd, int queue) override {
        {
            std::lock_guard lock(mutex_);
            log_.push_back(queue == TCOFLUSH ? "discard output" : "discard input");
        }
        return TerminalCalls::discard(fd, queue);
    }
    int drain(int fd) override {
        {
            std::lock_guard lock(mutex_);
            log_.push_back("drain");
        }
        return TerminalCalls::drain(fd);
    }

    void queue(int bytes, int step) {
        std::lock_guard lock(mutex_);
        queued_ = bytes;
        step_ = step;
    }
    std::vector<std::string> log() const {
        std::lock_guard lock(mutex_);
        return log_;
    }
    int bits() const {
        std::lock_guard lock(mutex_);
        return bits_;
    }

private:
    mutable std::mutex mutex_;
    int bits_ = TIOCM_DTR | TIOCM_RTS;  // as opening left them
    int queued_ = 0;
    int step_ = 0;
    std::vector<std::string> log_;
};

TEST(LocalPortFaults, AnOutputQueueThatNeverEmptiesIsDiscardedWithinItsBound) {
    PseudoTerminal pty;
    auto calls = std::make_shared<AdapterCalls>();
    auto port = open_port(pty.device(), 100ms, calls);
    calls->queue(100, 0);
    const auto started = Clock::now();
    const SerialError stuck = serial_failure_of([&] { port->flush(); });
    const auto took = Clock::now() - started;
    EXPECT_EQ(stuck.kind(), SerialError::Kind::Io) << stuck.what();
    EXPECT_EQ(stuck.detail(), "передача не завершилась за 2008 мс: в очереди осталось 100 байт, они отброшены");
    EXPECT_GE(took, 2000ms);
    EXPECT_LT(took, 4000ms);
    const auto log = calls->log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "discard output"), 1) << ::testing::PrintToString(log);
    EXPECT_EQ(std::count(log.begin(), log.end(), "drain"), 0) << ::testing::PrintToString(log);
    EXPECT_TRUE(port->is_open());
}

TEST(LocalPortFaults, AnOutputQueueThatEmptiesEndsTheFlushWithoutDiscarding) {
    PseudoTerminal pty;
    auto calls = std::make_shared<AdapterCalls>();
    auto port = open_port(pty.device(), 100ms, calls);
    calls->queue(3000, 1000);
    port->flush();
    const auto log = calls->log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "discard output"), 0) << ::testing::PrintToString(log);
}

// At opening, the settings (HUPCL among them) come before the first line change: an adapter
// left at B0 raises both lines when it leaves B0, and only then do they go to the wanted
// state. At closing both lines go inactive.
TEST(LocalPortFaults, SettingsComeBeforeTheLinesAndTheLinesEndInactive) {
    struct Case {
        const char* name;
        bool dtr, rts;
        std::vector<std::string> opening;
    };
    const Case cases[] = {
        {"both inactive", false, false, {"settings HUPCL", "lines DTR=0 RTS=0"}},
        {"EN held low", false, true, {"settings HUPCL", "lines DTR=0 RTS=1"}},
        {"GPIO0 held low", true, false, {"settings HUPCL", "lines DTR=1 RTS=0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PseudoTerminal pty;
        auto calls = std::make_shared<AdapterCalls>();
        auto port = create_local_port(calls);
        port->set_lines(c.dtr, c.rts);
        port->open(pty.device());
        EXPECT_EQ(calls->log(), c.opening);
        port->close();
        EXPECT_EQ(calls->bits() & (TIOCM_DTR | TIOCM_RTS), 0);
    }
}

// A baud-rate change keeps the lines where they are, and HUPCL with them.
TEST(LocalPortFaults, ARateChangeKeepsTheLinesAndHupcl) {
    PseudoTerminal pty;
    auto calls = std::make_shared<AdapterCalls>();
    auto port = create_local_port(calls);
    port->open(pty.device());
    port->set_lines(true, false);
    port->set_baud_rate(921600);
    EXPECT_EQ(calls->bits() & (TIOCM_DTR | TIOCM_RTS), TIOCM_DTR);
    termios t{};
    ASSERT_EQ(tcgetattr(pty.master(), &t), 0);
    EXPECT_NE(t.c_cflag & HUPCL, 0u);
    EXPECT_EQ(pty.peer_baud(), 921600u);
}

}  // namespace
}  // namespace lumivane::serial
