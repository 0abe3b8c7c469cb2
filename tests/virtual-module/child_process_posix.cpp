/*
 * Runs a program as a forked child whose standard output is a pipe read by the test. read_line
 * splits the pipe into lines through buffer_, which keeps any partial line for the next call.
 * terminate sends SIGTERM, and wait polls with WNOHANG and records reaping in reaped_. The
 * destructor kills and reaps with SIGKILL only when no earlier wait has reaped the child, so wait
 * must succeed for the exit to count as clean.
 */
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "child_process.h"

namespace lumivane::esp::testing {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args) {
    int pipe_fds[2];
    // The pipe is made before fork, so both processes inherit both ends.
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    // This branch runs in the child. Once stdout is the pipe, both original descriptors are closed
    // so that only stdout holds the write end.
    if (pid == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        // argv[0] is the program path itself, then the given arguments, ending with the null
        // pointer that execv requires.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    // The parent has already closed its write end, so read returns 0 once the child and its
    // descendants have closed stdout.
    pid_ = pid;
    output_ = pipe_fds[0];
}

// SIGKILL cannot be caught, so the following blocking waitpid always returns and leaves no zombie
// behind.
ChildProcess::~ChildProcess() {
    if (!reaped_ && pid_ > 0) {
        ::kill(static_cast<pid_t>(pid_), SIGKILL);
        ::waitpid(static_cast<pid_t>(pid_), nullptr, 0);
    }
    if (output_ >= 0) ::close(static_cast<int>(output_));
}

// A line already in buffer_ is returned without touching the pipe. The newline is dropped, and
// bytes after it stay buffered.
std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto newline = buffer_.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A timeout of zero or less still returns a line that is already buffered, because the
        // buffer check comes first.
        if (left.count() <= 0) return std::nullopt;
        pollfd p{static_cast<int>(output_), POLLIN, 0};
        // A poll timeout or an interrupted poll loops back, and the deadline check above then ends
        // the call.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[256];
        ssize_t got = ::read(static_cast<int>(output_), chunk, sizeof chunk);
        // End of file or a read error gives nullopt. A trailing piece with no newline stays in
        // buffer_ and is never returned.
        if (got <= 0) return std::nullopt;
        buffer_.append(chunk, static_cast<std::size_t>(got));
    }
}

void ChildProcess::terminate() {
    if (!reaped_ && pid_ > 0) ::kill(static_cast<pid_t>(pid_), SIGTERM);
}

// Polls every 20 ms, so the call can run up to 20 ms past the timeout. pid_ is only reaped here or
// in the destructor.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        pid_t r = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
        if (r == static_cast<pid_t>(pid_)) {
            reaped_ = true;
            // A death by signal becomes 128 plus the signal number, as shells report it. For
            // example, SIGTERM (15) gives 143.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

}  // namespace lumivane::esp::testing
