#pragma once
// The standard line rates and their termios constants, both ways: the local port sets them,
// and a pseudo-terminal's other end reads back what its user chose.
#ifndef _WIN32
#include <termios.h>

#include <cstdint>
#include <optional>

namespace lumivane::serial {

struct TermiosRate {
    std::uint32_t baud;
    speed_t speed;
};

// Up to the highest that every USB-UART bridge driver takes without a divisor of its own.
inline constexpr TermiosRate TERMIOS_RATES[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
    {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

inline std::optional<speed_t> termios_speed(std::uint32_t baud) {
    for (const TermiosRate& rate : TERMIOS_RATES)
        if (rate.baud == baud) return rate.speed;
    return std::nullopt;
}

// 0 for a constant outside the standard rates.
inline std::uint32_t termios_baud(speed_t speed) {
    for (const TermiosRate& rate : TERMIOS_RATES)
        if (rate.speed == speed) return rate.baud;
    return 0;
}

}  // namespace lumivane::serial
#endif
