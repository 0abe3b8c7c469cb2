// lumivane-bench-kit: load_release against the work that it cannot avoid, on a kit with a
// 1.9 MB application and on a 24 MiB folder of listed files.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/option_reader.h"
#include "common/targets.h"
#include "base/digest.h"
#include "base/files.h"
#include "core/release.h"
#include "kitgen/kit_builder.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const char* const USAGE =
    "usage: lumivane-bench-kit\n"
    "\n"
    "Times load_release (best of several runs) on a kit with a 1.9 MB application and on a\n"
    "24 MiB folder of listed files, next to the work that any loader must do on the same files:\n"
    "read each into memory, check its SHA-256, and check the bootloader's and the application's\n"
    "own appended SHA-256 (a second hash of almost all of their bytes). Target: load_release\n"
    "takes at most 1.5 times that. Prints each figure with \"met\" or \"MISSED\" and exits 1 when a\n"
    "target is missed. Takes about 10 seconds; figures of a dev (unoptimised) build are higher\n"
    "than a release build's.\n"
    "\n"
    "  -h, --help   this text\n";

// The loader's own work beyond the hashing: JSON, layout, partition and image checks, and the
// images' XOR checksums. Half as much again as the hashing leaves room for all of it.
constexpr double TARGET_RATIO = 1.5;

template <typename F>
double best_of(int runs, F&& work) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

bool carries_appended_digest(const std::string& name) { return name == "bootloader.bin" || name == "firmware.bin"; }

void measure(const char* label, const lumivane::kitgen::Kit& kit, int runs, lumivane::bench::Targets& targets) {
    lumivane::testing::TempDir temp;
    lumivane::kitgen::write_kit(kit, temp / "kit");
    const double load = best_of(runs, [&] { (void)lumivane::load_release(temp / "kit"); });

    // The floor: read every listed file into memory and keep it (a release holds its bytes),
    // hash it, and hash each image again for its appended digest. That digest covers all of
    // the image but its last 32 bytes, so the second hash here takes the whole file: the same
    // work within a few blocks. (Both digests could come from one pass only by running the
    // file's digest through the image parser; the second pass costs about 1 ms per 1 MB.)
    std::size_t bytes = 0;
    double floor = 1e9, read_and_hash = 0;
    for (int run = 0; run < runs; ++run) {
        bytes = 0;
        std::vector<lumivane::Bytes> held;
        const auto start = Clock::now();
        for (const auto& file : kit.files) {
            held.push_back(lumivane::read_file(temp / "kit" / file.name, 8u << 20));
            bytes += held.back().size();
            volatile auto digest = lumivane::sha256(held.back())[0];
            (void)digest;
        }
        const auto hashed = Clock::now();
        for (std::size_t i = 0; i < kit.files.size(); ++i) {
            if (!carries_appended_digest(kit.files[i].name)) continue;
            volatile auto digest = lumivane::sha256(held[i])[0];
            (void)digest;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (seconds < floor) {
            floor = seconds;
            read_and_hash = std::chrono::duration<double>(hashed - start).count();
        }
    }
    const double ratio = load / floor;
    std::printf("%-30s %9zu bytes  load %7.1f ms  floor %7.1f ms (read+hash %.1f ms, image digests %.1f ms)  "
                "ratio %.2f (%s)\n",
                label, bytes, load * 1e3, floor * 1e3, read_and_hash * 1e3, (floor - read_and_hash) * 1e3, ratio,
                targets.at_most(ratio, TARGET_RATIO).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    lumivane::tools::OptionReader reader("lumivane-bench-kit", USAGE);
    if (const auto status = reader.read(argc, argv)) return *status;

    using namespace lumivane::kitgen;
    lumivane::bench::Targets targets("lumivane-bench-kit");
    measure("kit with a 1.9 MB application", make_kit({.version = "2.6.3", .app_size = 1900544}), 15, targets);

    Kit big = make_kit({.version = "2.6.3", .app_size = 1900544});
    std::size_t listed = 0;
    for (const auto& file : big.files) listed += file.bytes.size();
    const std::size_t target = 24u << 20;
    for (int i = 0; listed + 1024 < target; ++i) {
        const std::size_t size = std::min<std::size_t>(8u << 20, target - listed - 1024);
        big.files.push_back({"DATA" + std::to_string(i) + ".bin", firmware_like_bytes(size, 100 + i), ""});
        listed += size;
    }
    big.refresh_manifest();
    measure("24 MiB folder of listed files", big, 7, targets);
    return targets.finish();
}
