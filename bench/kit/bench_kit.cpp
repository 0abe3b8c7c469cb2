// load_release against hashing the same bytes: the loader should cost little beyond the digest.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "core/digest.h"
#include "core/files.h"
#include "core/release.h"
#include "kitgen/kit_builder.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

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

void measure(const char* label, const lumivane::kitgen::Kit& kit) {
    lumivane::testing::TempDir temp;
    lumivane::kitgen::write_kit(kit, temp / "kit");
    std::size_t total = 0;
    const double load = best_of(5, [&] {
        const auto release = lumivane::load_release(temp / "kit");
        total = 0;
        for (const auto& image : release.images) total += image.second.size();
    });
    // The floor: read every listed file into memory, keep it (a release holds its bytes),
    // and hash it; nothing else.
    std::size_t bytes = 0;
    const double hash_only = best_of(5, [&] {
        bytes = 0;
        std::vector<lumivane::Bytes> held;
        for (const auto& file : kit.files) {
            held.push_back(lumivane::read_file(temp / "kit" / file.name, 8u << 20));
            bytes += held.back().size();
            volatile auto digest = lumivane::sha256(held.back())[0];
            (void)digest;
        }
    });
    std::printf("%-34s %9zu bytes  load %7.1f ms  read+hash %7.1f ms  ratio %.2f (target <= 1.5)\n", label, bytes,
                load * 1e3, hash_only * 1e3, load / hash_only);
}

}  // namespace

int main() {
    using namespace lumivane::kitgen;
    measure("kit with a 1.9 MB application", make_kit({.version = "2.6.3", .app_size = 1900544}));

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
    measure("24 MiB folder of listed files", big);
    return 0;
}
