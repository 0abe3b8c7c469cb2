// The other end of a COM port under Wine: makes a pseudo-terminal, points a link at it (the
// link that the Wine prefix maps to a COM number), runs the given program and plays the
// device on the master side until the program ends (see USAGE).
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
#include <string>
#include <vector>

#include "common/option_reader.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const USAGE =
    "usage: lumivane-pty-peer --link PATH [--delay MS] [--hangup-after BYTES] -- PROGRAM [ARGUMENTS...]\n"
    "Makes a pseudo-terminal, points the link PATH at it (the link that a Wine prefix maps to a\n"
    "COM number), runs PROGRAM and plays a device on the other side until PROGRAM ends: it\n"
    "echoes every byte it receives. Exits with PROGRAM's status.\n"
    "  --link PATH            the link to point at the pseudo-terminal (removed at the end)\n"
    "  --delay MS             answer each chunk that many milliseconds late\n"
    "  --hangup-after BYTES   close the pseudo-terminal once that many bytes have arrived, as a\n"
    "                         device unplugged mid-way\n";

struct Options {
    fs::path link;
    std::chrono::milliseconds delay{0};
    long long hangup_after = -1;
    std::vector<std::string> program;
};

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "lumivane-pty-peer: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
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

volatile sig_atomic_t stop_signal = 0;
void on_signal(int signal) { stop_signal = signal; }

struct Chunk {
    Clock::time_point due;
    std::string bytes;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string link;
    std::uint32_t delay_ms = 0;
    std::string hangup_after;
    lumivane::tools::OptionReader reader("lumivane-pty-peer", USAGE);
    reader.text("--link", link)
        .number("--delay", delay_ms, 0u, 600000u)
        .value("--hangup-after",
               [&](const std::string& text) {
                   const auto bytes = lumivane::tools::whole_number<std::uint64_t>(text, 0, 1u << 30);
                   if (!bytes) throw std::invalid_argument("expected a number of bytes, got \"" + text + "\"");
                   options.hangup_after = static_cast<long long>(*bytes);
               })
        .operands(options.program, 1, 4096, "the program to run after --");
    if (const auto status = reader.read(argc, argv)) return *status;
    if (link.empty()) return reader.refuse("--link is required");
    options.link = link;
    options.delay = std::chrono::milliseconds(delay_ms);
    std::vector<char*> program;
    for (std::string& word : options.program) program.push_back(word.data());
    program.push_back(nullptr);

    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) fail("posix_openpt");
    if (grantpt(master) != 0 || unlockpt(master) != 0) fail("grantpt/unlockpt");
    const char* name = ptsname(master);
    if (!name) fail("ptsname");
    const std::string slave_name = name;
    // Held open by the peer as well, so the master side never reads a hang-up while the
    // program closes and reopens the port between its cases.
    int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) fail("open " + slave_name);
    termios raw{};
    if (tcgetattr(slave, &raw) != 0) fail("tcgetattr");
    cfmakeraw(&raw);
    if (tcsetattr(slave, TCSANOW, &raw) != 0) fail("tcsetattr");
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    relink(options.link, slave_name);

    struct sigaction action {};
    action.sa_handler = on_signal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    const pid_t child = fork();
    if (child < 0) fail("fork");
    if (child == 0) {
        execvp(program[0], program.data());
        std::fprintf(stderr, "lumivane-pty-peer: cannot run %s: %s\n", program[0], std::strerror(errno));
        _exit(127);
    }

    std::deque<Chunk> pending;
    long long received = 0;
    int status = 0;
    bool forwarded = false;
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (stop_signal && !forwarded) {
            kill(child, stop_signal);
            forwarded = true;
        }
        if (master < 0) {
            usleep(20000);
            continue;
        }
        const auto now = Clock::now();
        const bool due = !pending.empty() && pending.front().due <= now;
        pollfd watch{master, static_cast<short>(POLLIN | (due ? POLLOUT : 0)), 0};
        int wait_ms = 20;
        if (!pending.empty() && !due)
            wait_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(pending.front().due - now).count()) + 1;
        poll(&watch, 1, std::min(wait_ms, 20));
        if (watch.revents & POLLIN) {
            char buffer[65536];
            const ssize_t got = read(master, buffer, sizeof buffer);
            if (got > 0) {
                received += got;
                pending.push_back({Clock::now() + options.delay, std::string(buffer, static_cast<std::size_t>(got))});
            }
        }
        while (!pending.empty() && pending.front().due <= Clock::now()) {
            std::string& bytes = pending.front().bytes;
            const ssize_t sent = write(master, bytes.data(), bytes.size());
            if (sent <= 0) break;
            bytes.erase(0, static_cast<std::size_t>(sent));
            if (!bytes.empty()) break;
            pending.pop_front();
        }
        if (options.hangup_after >= 0 && received >= options.hangup_after) {
            // The device goes away: the program's handle stays, but nothing answers it.
            close(master);
            close(slave);
            master = slave = -1;
            std::fprintf(stderr, "lumivane-pty-peer: hung up after %lld bytes\n", received);
        }
    }

    std::error_code ec;
    if (fs::read_symlink(options.link, ec) == slave_name) fs::remove(options.link, ec);
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
