#pragma once
// The question before an installation, asked by the install task and answered on the UI
// thread, and the one-shot signal that carries the answer back.
#include <condition_variable>
#include <mutex>
#include <string>

namespace lumivane {

// A one-shot signal: set once by one thread, waited on (without time-out) by another.
class OneShotEvent {
public:
    void set();
    void wait();
    bool is_set() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};

// Made by the install task, answered by the UI thread; travels in events::ConfirmInstall.
// `accepted` is written before `event` is set and read only after the wait returns, so the
// signal orders the two threads.
struct Decision {
    Decision(std::string port_name, std::string release_version)
        : port(std::move(port_name)), version(std::move(release_version)) {}

    OneShotEvent event;
    bool accepted = false;
    const std::string port;
    const std::string version;
};

}  // namespace lumivane
