#pragma once
// A pseudo-terminal pair whose master this object holds: programs open its device path (the
// slave) as a local serial port. The pair has one set of terminal settings, so the master
// sees the rate a program set; it has no modem lines, so DTR and RTS do not exist on it.
// POSIX systems only: elsewhere the constructor fails.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>

namespace lumivane::virtual_module {

class PseudoTerminal {
public:
    // Throws std::runtime_error naming the failed call.
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // Such as "/dev/pts/3".
    const std::string& device() const { return device_; }
    // The master's descriptor, for a test that looks at the terminal settings.
    int master() const { return master_; }

    // Whether some program has the device open: while none has, the master sees a hang-up.
    bool peer_open() const;
    // The rate that the program on the device has set (0 when it names none).
    std::uint32_t peer_baud() const;
    // Raw terminal settings again, so that nothing written to the master is echoed back or
    // held for a line end, whatever the last program on the device left behind.
    void make_raw();

    struct Ready {
        bool readable = false;  // bytes from the program wait
        bool writable = false;
        bool hung_up = false;   // no program has the device open
    };
    // Waits at most `wait` for bytes from the program, or for room to write when asked.
    Ready wait(std::chrono::microseconds wait, bool for_writing) const;
    // Bytes from the program, at most max; 0 when none wait (never blocks).
    std::size_t read(std::uint8_t* into, std::size_t max);
    // Hands bytes to the program's side; returns how many the pair took (never blocks).
    std::size_t write(std::span<const std::uint8_t> bytes);

    // Cuts the line as an unplugged adapter does: every open of the device ends (reads see
    // the end of data, writes fail), and the device can be opened afresh. Needs the
    // superuser's right to hang up a terminal; false when that is refused.
    bool hang_up();

private:
    int master_ = -1;
    std::string device_;
};

}  // namespace lumivane::virtual_module
