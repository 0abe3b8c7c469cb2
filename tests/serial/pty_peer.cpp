// The other end of a COM port under Wine: points a link (the one that the Wine prefix maps to
// a COM number) at a pseudo-terminal, runs the given program and plays the device behind the
// pseudo-terminal until the program ends (see USAGE).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/option_reader.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const char* const USAGE =
    "usage: lumivane-pty-peer --link PATH [--delay MS] [--hangup-after BYTES] -- PROGRAM [ARGUMENTS...]\n"
    "       lumivane-pty-peer --link PATH --serve DEVICE_PROGRAM [--serve-arg ARGUMENT]... -- PROGRAM [ARGUMENTS...]\n"
    "Points the link PATH (the link that a Wine prefix maps to a COM number) at a pseudo-terminal,\n"
    "runs PROGRAM and plays the device behind it until PROGRAM ends; exits with PROGRAM's status.\n"
    "Without --serve it makes the pseudo-terminal and echoes every byte it receives.\n"
    "  --link PATH             the link to point at the pseudo-terminal (removed at the end)\n"
    "  --delay MS              answer each chunk that many milliseconds late\n"
    "  --hangup-after BYTES    close the pseudo-terminal once that many bytes have arrived, as a\n"
    "                          device unplugged mid-way\n"
    "  --serve DEVICE_PROGRAM  the device is this program instead, which makes the pseudo-terminal\n"
    "                          and prints \"listening on /dev/...\" (lumivane-virtual-module --pty);\n"
    "                          it is asked to stop (SIGTERM) when PROGRAM has ended\n"
    "  --serve-arg ARGUMENT    one argument of DEVICE_PROGRAM, in order (--serve-arg=--pty for one\n"
    "                          that begins with --)\n";

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "lumivane-pty-peer: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

std::vector<char*> argv_of(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return argv;
}

pid_t start(std::vector<std::string> words, int output = -1) {
    std::vector<char*> argv = argv_of(words);
    const pid_t child = fork();
    if (child < 0) fail("fork");
    if (child == 0) {
        if (output >= 0) dup2(output, STDOUT_FILENO);
        execvp(argv[0], argv.data());
        std::fprintf(stderr, "lumivane-pty-peer: cannot run %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    return child;
}

// Points `link` at `target` in one step, so nobody sees it missing or half made.
void relink(const fs::path& link, const std::string& target) {
    std::error_code ec;
    fs::create_directories(link.parent_path(), ec);
    const fs::path temporary = link.string() + ".new";
    fs::remove(temporary, ec);
    if (symlink(target.c_str(), temporary.c_str()) != 0) fail("symlink " + temporary.string());
    if (rename(temporary.c_str(), link.c_str()) != 0) fail("rename " + link.string());
}

class Device {
public:
    virtual ~Device() = default;
    virtual std::string path() const = 0;
    // One turn of the device's work, at most about 20 ms.
    virtual void step() = 0;
};

// Echoes what arrives, late when asked, and hangs up after a number of bytes when asked.
class EchoDevice final : public Device {
public:
    EchoDevice(milliseconds delay, long long hangup_after) : delay_(delay), hangup_after_(hangup_after) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0) fail("posix_openpt");
        if (grantpt(master_) != 0 || unlockpt(master_) != 0) fail("grantpt/unlockpt");
        const char* name = ptsname(master_);
        if (!name) fail("ptsname");
        path_ = name;
        // Held open here as well, so the master side never reads a hang-up while the program
        // closes and reopens the port between its cases.
        slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0) fail("open " + path_);
        termios raw{};
        if (tcgetattr(slave_, &raw) != 0) fail("tcgetattr");
        cfmakeraw(&raw);
        if (tcsetattr(slave_, TCSANOW, &raw) != 0) fail("tcsetattr");
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~EchoDevice() override { hang_up(); }

    std::string path() const override { return path_; }

    void step() override {
        if (master_ < 0) {
            usleep(20000);
            return;
        }
        const auto now = Clock::now();
        const bool due = !pending_.empty() && pending_.front().due <= now;
        pollfd watch{master_, static_cast<short>(POLLIN | (due ? POLLOUT : 0)), 0};
        int wait_ms = 20;
        if (!pending_.empty() && !due)
            wait_ms = std::min<int>(20, static_cast<int>(std::chrono::duration_cast<milliseconds>(
                                                             pending_.front().due - now).count()) + 1);
        poll(&watch, 1, wait_ms);
        if (watch.revents & POLLIN) {
            char buffer[65536];
            const ssize_t got = read(master_, buffer, sizeof buffer);
            if (got > 0) {
                received_ += got;
                pending_.push_back({Clock::now() + delay_, std::string(buffer, static_cast<std::size_t>(got))});
            }
        }
        while (!pending_.empty() && pending_.front().due <= Clock::now()) {
            std::string& bytes = pending_.front().bytes;
            const ssize_t sent = write(master_, bytes.data(), bytes.size());
            if (sent <= 0) break;
            bytes.erase(0, static_cast<std::size_t>(sent));
            if (!bytes.empty()) break;
            pending_.pop_front();
        }
        if (hangup_after_ >= 0 && received_ >= hangup_after_) {
            // The device goes away: the program's handle stays, but nothing answers it.
            hang_up();
            std::fprintf(stderr, "lumivane-pty-peer: hung up after %lld bytes\n", received_);
        }
    }

private:
    struct Chunk {
        Clock::time_point due;
        std::string bytes;
    };
    void hang_up() {
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
        master_ = slave_ = -1;
    }

    milliseconds delay_;
    long long hangup_after_;
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::deque<Chunk> pending_;
    long long received_ = 0;
};

// A program that makes the pseudo-terminal and plays the device itself (the virtual module):
// its first line names the device; what it prints later goes to our standard error.
class ServedDevice final : public Device {
public:
    explicit ServedDevice(std::vector<std::string> program) {
        int pipe_ends[2];
        if (pipe2(pipe_ends, O_CLOEXEC) != 0) fail("pipe");
        const std::string name = program.front();
        pid_ = start(std::move(program), pipe_ends[1]);
        close(pipe_ends[1]);
        output_ = pipe_ends[0];
        const std::string prefix = "listening on ";
        const auto limit = Clock::now() + std::chrono::seconds(30);
        while (path_.empty()) {
            const auto line = next_line(limit);
            if (!line) {
                std::fprintf(stderr, "lumivane-pty-peer: %s named no device\n", name.c_str());
                std::exit(2);
            }
            if (line->rfind(prefix, 0) == 0) path_ = line->substr(prefix.size());
        }
    }
    ~ServedDevice() override {
        kill(pid_, SIGTERM);
        const auto limit = Clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > limit) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            forward(20);
        }
        forward(0);
        close(output_);
    }

    std::string path() const override { return path_; }
    void step() override { forward(20); }

private:
    std::optional<std::string> next_line(Clock::time_point limit) {
        for (;;) {
            const auto newline = text_.find('\n');
            if (newline != std::string::npos) {
                std::string line = text_.substr(0, newline);
                text_.erase(0, newline + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<milliseconds>(limit - Clock::now()).count();
            if (left <= 0) return std::nullopt;
            pollfd watch{output_, POLLIN, 0};
            if (poll(&watch, 1, static_cast<int>(left)) <= 0) continue;
            char buffer[4096];
            const ssize_t got = read(output_, buffer, sizeof buffer);
            if (got <= 0) return std::nullopt;
            text_.append(buffer, static_cast<std::size_t>(got));
        }
    }
    void forward(int wait_ms) {
        pollfd watch{output_, POLLIN, 0};
        if (poll(&watch, 1, wait_ms) <= 0) return;
        char buffer[4096];
        const ssize_t got = read(output_, buffer, sizeof buffer);
        if (got > 0) std::fwrite(buffer, 1, static_cast<std::size_t>(got), stderr);
    }

    pid_t pid_ = -1;
    int output_ = -1;
    std::string text_;
    std::string path_;
};

volatile sig_atomic_t stop_signal = 0;
void on_signal(int signal) { stop_signal = signal; }

}  // namespace

int main(int argc, char** argv) {
    std::string link;
    std::uint32_t delay_ms = 0;
    long long hangup_after = -1;
    std::vector<std::string> served;
    std::vector<std::string> program;
    lumivane::tools::OptionReader reader("lumivane-pty-peer", USAGE);
    reader.text("--link", link)
        .number("--delay", delay_ms, 0u, 600000u)
        .value("--hangup-after",
               [&](const std::string& text) {
                   const auto bytes = lumivane::tools::whole_number<std::uint64_t>(text, 0, 1u << 30);
                   if (!bytes) throw std::invalid_argument("expected a number of bytes, got \"" + text + "\"");
                   hangup_after = static_cast<long long>(*bytes);
               })
        .value("--serve",
               [&](const std::string& text) {
                   if (!served.empty()) throw std::invalid_argument("given twice");
                   served.push_back(text);
               })
        .value("--serve-arg",
               [&](const std::string& text) {
                   if (served.empty()) throw std::invalid_argument("comes after --serve");
                   served.push_back(text);
               })
        .operands(program, 1, 4096, "the program to run after --");
    if (const auto status = reader.read(argc, argv)) return *status;
    if (link.empty()) return reader.refuse("--link is required");
    if (!served.empty() && (delay_ms > 0 || hangup_after >= 0))
        return reader.refuse("--delay and --hangup-after are for the echo, not for a served device");

    std::unique_ptr<Device> device;
    if (served.empty()) device = std::make_unique<EchoDevice>(milliseconds(delay_ms), hangup_after);
    else device = std::make_unique<ServedDevice>(served);
    const std::string device_path = device->path();
    relink(link, device_path);

    struct sigaction action {};
    action.sa_handler = on_signal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    const pid_t child = start(program);
    int status = 0;
    bool forwarded = false;
    while (waitpid(child, &status, WNOHANG) != child) {
        if (stop_signal && !forwarded) {
            kill(child, stop_signal);
            forwarded = true;
        }
        device->step();
    }
    device.reset();

    std::error_code ec;
    if (fs::read_symlink(link, ec) == device_path) fs::remove(link, ec);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
