#pragma once
// A program started by a test, with its standard output readable line by line.
#include <chrono>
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
    void terminate();  // asks the program to end, as a service manager would
    // The exit status, or nothing when the program has not ended in time.
    std::optional<int> wait(std::chrono::milliseconds timeout);

private:
    long pid_ = -1;
    int output_ = -1;
    std::string buffer_;
    bool reaped_ = false;
};

}  // namespace lumivane::esp::testing
