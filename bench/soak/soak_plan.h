#pragma once
// The rounds of a soak run, drawn from a seed: which flash the module holds, whether the
// user allows replacing it, and which fault the module injects into the installation.
#include <cstdint>
#include <string>
#include <vector>

namespace lumivane::soak {

// How an installation may end when the module injects a fault.
enum class Ending {
    Installed,        // written, verified and started (or refused for a used flash without permission)
    ReadTimesOut,     // the flash read waits in vain: the library's time-out
    ReadIsCorrupt,    // the flash read's digest differs: the library's integrity failure
    LinkLost,         // the connection ends wherever the cut falls, or nowhere when it lies past the end
};

struct Round {
    int number = 0;           // from 1
    bool used = false;        // the module holds an earlier release and settings
    bool permission = false;  // the user allows replacing a used flash
    std::string fault;        // in the virtual module's words, "none" for none
    Ending ending = Ending::Installed;
};

// Alternating blank and used flashes; faults at random points of the installation.
std::vector<Round> plan_rounds(int count, std::uint64_t seed);

// The module's --fault-plan: before each installation the soak prepares the flash over a
// connection of its own, which meets no fault.
std::string fault_plan(const std::vector<Round>& rounds);

}  // namespace lumivane::soak
