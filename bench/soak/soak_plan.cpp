#include "soak_plan.h"

#include <random>

namespace lumivane::soak {
namespace {

// A 4 MB flash is read in 1024 packets of 4 KiB; an installation sends somewhat more than
// that to the host, so a cut point up to 4.5 MB can also fall past the end.
constexpr std::uint32_t READ_PACKETS = 1024;
constexpr std::uint64_t LONGEST_CUT = 4'500'000;

struct Choice {
    const char* name;
    Ending ending;
    bool at_packet;  // name@packet; otherwise name=byte count, or the name alone
};

// Four rounds in ten run clean, two meet a stub start whose MEM_END answer is cut or lost
// (and still install), four meet a fault that ends the installation.
constexpr Choice CHOICES[] = {
    {"none", Ending::Installed, false},         {"none", Ending::Installed, false},
    {"none", Ending::Installed, false},         {"none", Ending::Installed, false},
    {"mem-end-cut", Ending::Installed, false},  {"mem-end-lost", Ending::Installed, false},
    {"drop-frame", Ending::ReadTimesOut, true}, {"corrupt-frame", Ending::ReadIsCorrupt, true},
    {"stall", Ending::ReadTimesOut, true},      {"disconnect-after", Ending::LinkLost, false},
};

}  // namespace

std::vector<Round> plan_rounds(int count, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<Round> rounds;
    int used_rounds = 0;
    for (int i = 1; i <= count; ++i) {
        Round round;
        round.number = i;
        round.used = i % 2 == 0;
        // Every third used flash comes without the user's permission: refused, not replaced.
        round.permission = round.used && ++used_rounds % 3 != 0;
        const Choice& choice = CHOICES[std::uniform_int_distribution<std::size_t>(0, std::size(CHOICES) - 1)(random)];
        round.ending = choice.ending;
        round.fault = choice.name;
        if (choice.at_packet)
            round.fault += "@" + std::to_string(std::uniform_int_distribution<std::uint32_t>(0, READ_PACKETS - 1)(random));
        else if (choice.ending == Ending::LinkLost)
            round.fault += "=" + std::to_string(std::uniform_int_distribution<std::uint64_t>(0, LONGEST_CUT)(random));
        rounds.push_back(round);
    }
    return rounds;
}

std::string fault_plan(const std::vector<Round>& rounds) {
    std::string plan;
    for (const Round& round : rounds) plan += (plan.empty() ? "none," : ",none,") + round.fault;
    return plan;
}

}  // namespace lumivane::soak
