#pragma once
// A program started by a test, with its standard output readable line by line.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumivane::esp::testing {

class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of standard output, or nothing when none comes in time.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    // Asks the program to end, as a service manager would: SIGTERM on POSIX systems; on
    // Windows the stop event that lumivane's tools watch (see virtual-module/stop_request.h),
    // or an immediate end for a program that has none.
    void terminate();
    // The exit status, or nothing when the program has not ended in time.
    std::optional<int> wait(std::chrono::milliseconds timeout);

private:
    long pid_ = -1;
    std::intptr_t process_ = -1;  // Windows: the process handle
    std::intptr_t output_ = -1;   // read end of the program's standard output
    std::string buffer_;
    bool reaped_ = false;
};

}  // namespace lumivane::esp::testing
