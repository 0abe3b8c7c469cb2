// lumivane-bench-module: a full installation on a paced virtual 4 MB module: the time of each
// phase, and the time up to the verified flash over the wire-limit time of the bytes that had
// to cross.
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>

#include "common/option_reader.h"
#include "common/targets.h"
#include "core/install.h"
#include "core/release.h"
#include "kitgen/kit_builder.h"
#include "support/temp_dir.h"
#include "virtual-module/virtual_module.h"

namespace {

using namespace lumivane;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const char* const USAGE =
    "usage: lumivane-bench-module\n"
    "\n"
    "Runs four whole installations of a release with a 1.5 MB application on a virtual 4 MB\n"
    "module paced like a real USB-UART link (1 ms latency each way): a blank and a used module\n"
    "(backed up first) at 460800 and at 921600 baud. Prints each phase's time, and the time from\n"
    "connecting to the verified flash over the time the bytes that had to cross need at the\n"
    "wire's own rate (ratio). There is no target: the figures are for comparing one version with\n"
    "another. Exits 1 when an installation does not end with a confirmed start. Takes about\n"
    "6 minutes.\n"
    "\n"
    "  -h, --help   this text\n";

// compressBound gives the worst-case output size, so the buffer always fits; compress2 then
// replaces size with the bytes it actually produced at level 9, which stand for the bytes of an
// image that cross the wire.
std::size_t compressed_size(const Bytes& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9);
    return size;
}

void run(const Release& release, std::uint32_t baud, bool used, const fs::path& work, bench::Targets& targets) {
    virtual_module::Options options;
    options.pacing = true;
    options.latency_ms = 1.0;
    if (used) {
        // Every seventh byte is set to the low byte of its offset, so the flash is not blank and
        // the installation takes the used path with its backup.
        Bytes flash(4u << 20, 0xFF);
        for (std::size_t i = 0; i < flash.size(); i += 7) flash[i] = static_cast<std::uint8_t>(i);
        std::ofstream(work / "used.bin", std::ios::binary).write(reinterpret_cast<const char*>(flash.data()), flash.size());
        options.flash_file = work / "used.bin";
    }
    virtual_module::VirtualModule module(options);

    std::mutex mutex;
    std::vector<std::pair<std::string, Clock::time_point>> marks;
    // Only Stage events are kept, each with the time it arrived; the mutex guards marks because
    // emit may be called from the installation's own threads.
    const Emit emit = [&](OperationEvent event) {
        const auto* stage = std::get_if<events::Stage>(&event);
        if (!stage) return;
        std::lock_guard lock(mutex);
        marks.emplace_back(stage->text, Clock::now());
    };
    const auto start = Clock::now();
    // Permission to replace is given, so the used module is backed up and overwritten; each baud
    // gets its own backup folder.
    const InstallResult result = install(release, module.url(), baud, true, work / ("backups-" + std::to_string(baud)), emit);
    const auto end = Clock::now();

    std::printf("%s module at %u baud (boot %s)\n", used ? "used" : "blank", baud, result.boot.boot_ok ? "healthy" : "not confirmed");
    if (!result.boot.boot_ok) targets.failed("the installation's start was not confirmed: " + result.boot.detail);
    // A closing mark lets the last stage get a duration like the others.
    marks.emplace_back("end", end);
    double to_verified = 0;
    // Each stage lasts until the next mark begins.
    for (std::size_t i = 0; i + 1 < marks.size(); ++i) {
        const double seconds = std::chrono::duration<double>(marks[i + 1].second - marks[i].second).count();
        std::printf("  %-48s %7.2f s\n", marks[i].first.c_str(), seconds);
        // to_verified is the time from start to the stage whose text begins with that prefix;
        // without such a stage it stays 0.
        if (marks[i].first.rfind("Перезапуск", 0) == 0) to_verified = std::chrono::duration<double>(marks[i].second - start).count();
    }
    // The bytes that had to cross start at the whole 4 MiB flash size, plus each image at its
    // compressed size.
    std::size_t wire = 4u << 20;
    for (const auto& image : release.images) wire += compressed_size(image.second);
    // baud / 10 bytes per second assumes ten line bits per byte: at 921600 baud that is 92,160
    // bytes/s, so the 4 MiB alone needs about 45.5 s.
    const double limit = static_cast<double>(wire) / (baud / 10.0);
    std::printf("  connect to verified %.2f s, wire limit for %zu bytes %.2f s, ratio %.2f; whole %.2f s\n", to_verified,
                wire, limit, to_verified / limit, std::chrono::duration<double>(end - start).count());
}

}  // namespace

int main(int argc, char** argv) {
    tools::OptionReader reader("lumivane-bench-module", USAGE);
    if (const auto status = reader.read(argc, argv)) return *status;
    bench::Targets targets("lumivane-bench-module");
    testing::TempDir temp;
    kitgen::write_kit(kitgen::make_kit({.version = "2.6.3", .app_size = 1500000}), temp / "kit");
    const Release release = load_release(temp / "kit");
    for (std::uint32_t baud : {460800u, 921600u})
        for (bool used : {false, true}) {
            // A failed run is recorded and the remaining runs still go ahead.
            try {
                run(release, baud, used, temp.path(), targets);
            } catch (const std::exception& error) {
                targets.failed(std::string(used ? "used" : "blank") + " module at " + std::to_string(baud) +
                               " baud: " + error.what());
            }
        }
    return targets.finish();
}
