#pragma once
// A benchmark's targets: each figure is printed beside its target with a plain "met" or
// "MISSED", and the program's exit status says whether every target was met.
#include <cstdio>
#include <string>
#include <utility>

namespace lumivane::bench {

class Targets {
public:
    explicit Targets(std::string program) : program_(std::move(program)) {}

    // "target <= 1.5: met" or "target <= 1.5: MISSED".
    std::string at_most(double value, double limit) { return verdict(value <= limit, "<=", limit); }
    std::string below(double value, double limit) { return verdict(value < limit, "<", limit); }

    // A run that could not measure what it should (a failed installation, say) counts as a
    // missed target.
    void failed(const std::string& what) {
        ++checked_;
        ++missed_;
        std::printf("FAILED: %s\n", what.c_str());
    }

    // The closing line; the exit status: 0 when every target was met, 1 otherwise.
    int finish() const {
        if (checked_ == 0)
            std::printf("%s: no target; the figures are for comparing one version with another\n", program_.c_str());
        else if (missed_ == 0)
            std::printf("%s: every target met (%d of %d)\n", program_.c_str(), checked_, checked_);
        else
            std::printf("%s: %d of %d targets MISSED\n", program_.c_str(), missed_, checked_);
#if defined(__GNUC__) && !defined(__OPTIMIZE__)
        if (missed_ > 0)
            std::printf("This is an unoptimised build (the dev preset): the program's own code runs several times "
                        "slower than in a users' build, the system's libraries do not. The targets are for an "
                        "optimised build: cmake --preset bench && cmake --build --preset bench --target %s\n",
                        program_.c_str());
#endif
        std::fflush(stdout);
        return missed_ == 0 ? 0 : 1;
    }

private:
    std::string verdict(bool met, const char* relation, double limit) {
        ++checked_;
        if (!met) ++missed_;
        char text[64];
        std::snprintf(text, sizeof text, "target %s %g: %s", relation, limit, met ? "met" : "MISSED");
        return text;
    }

    std::string program_;
    int checked_ = 0;
    int missed_ = 0;
};

}  // namespace lumivane::bench
