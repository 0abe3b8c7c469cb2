// lumivane-bench-soak: installations in a row (50 by default) on one virtual module process,
// blank and used flashes alternating, with faults injected at seeded random points. Each ending
// must be the one its fault calls for, in the system's own words; afterwards the process must
// hold no more descriptors or threads than before, its resident memory must have stayed flat,
// the temporary folder must be empty and every backup must be whole. Prints the figures; exit
// status 1 when a check fails.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "common/option_reader.h"
#include "base/digest.h"
#include "base/errors.h"
#include "core/install.h"
#include "core/release.h"
#include "esp/connection.h"
#include "esp/esp_error.h"
#include "virtual-module/child_process.h"
#include "kitgen/kit_builder.h"
#include "process_census.h"
#include "serial/serial_error.h"
#include "soak_plan.h"
#include "support/temp_dir.h"

namespace {

using namespace lumivane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t FLASH_BYTES = 4u << 20;
// The one rate every installation of the soak uses.
constexpr std::uint32_t BAUD = 921600;
// Resident memory is flat when the second half of the run peaks less than one flash image
// above the first half: a flash copy kept per installation would pass that within two rounds.
constexpr std::uint64_t FLAT_BOUND = FLASH_BYTES;

const char* const USAGE =
    "usage: lumivane-bench-soak [--seed N] [--installs N]\n"
    "\n"
    "Runs installations in a row on one virtual module process (as a child process), blank and\n"
    "used flashes alternating, every third used one without the permission to replace it. The\n"
    "seed picks for each installation a fault of the module: none, a cut or lost answer as the\n"
    "flasher stub starts, a dropped, corrupt or stalled flash read packet, or a disconnection after\n"
    "a random number of bytes. It checks that each installation ends as its fault calls for, in the\n"
    "system's own words; that afterwards the process holds as many descriptors and threads as\n"
    "before; that its resident memory stays flat (the second half's peak within 4 MiB of the\n"
    "first half's); that the temporary folder is left empty; and that every backup is whole and\n"
    "matches its record. Prints one line per installation and the figures; exits 1 when a check\n"
    "fails. 50 installations take about 4 minutes.\n"
    "\n"
    "  --seed N       the seed of the faults' choice and places (default 12)\n"
    "  --installs N   how many installations, at least 2 (default 50)\n"
    "  -h, --help     this text\n";

// Compared with the installer's refusal text character for character, so it must stay identical to
// it.
const std::string REFUSED_USED =
    "Flash уже содержит данные. Для замены отметьте разрешение перезаписи; программа сначала сохранит полную "
    "резервную копию.";
// A log line beginning with this marks a backup made during the installation.
const std::string BACKUP_LINE = "Резервная копия (содержит личные данные): ";

// One installation's ending as the soak judges it.
struct Outcome {
    std::string label;  // "установлено" or the failure's own text
    // True only when the ending matches what the round's fault and flash call for.
    bool expected = false;
    bool backup_made = false;
};

double mib(std::uint64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

// The message with its numbers (sizes, times, addresses, digests, ports) as '#', so that
// endings of one kind count together.
std::string kind_of(const std::string& message) {
    // Hex literals, lowercase hex runs of 16 or more and decimal runs each become '#': "timeout
    // after 3000 ms at 0x1000" turns into "timeout after # ms at #". The regex is static, so it is
    // built only once.
    static const std::regex numbers("\\b(0x[0-9A-Fa-f]+|[0-9a-f]{16,}|[0-9]+)\\b");
    return std::regex_replace(message, numbers, "#");
}

// Leaves the module with the given flash, over a connection of the soak's own.
void prepare_flash(const std::string& url, const Bytes& flash) {
    esp::SerialBootloader bootloader(std::make_shared<esp::NullLogger>());
    const auto rom = bootloader.detect_chip(url, 3);  // owns the port under the stub
    const auto stub = rom->run_stub();
    stub->attach_flash();
    // One image at address 0 holding the whole given flash, so the module's contents are replaced
    // whatever the previous round left.
    const esp::FlashImage images[] = {{0, flash}};
    stub->write_images(images, {});
}

Outcome install_once(const soak::Round& round, const Release& release, const std::string& url, const fs::path& backups) {
    std::mutex mutex;
    bool backup_logged = false;
    // Only records whether the backup line appeared; the mutex guards the flag against calls from
    // other threads.
    const Emit emit = [&](OperationEvent event) {
        const auto* line = std::get_if<events::Log>(&event);
        if (!line) return;
        std::lock_guard lock(mutex);
        if (line->text.rfind(BACKUP_LINE, 0) == 0) backup_logged = true;
    };
    // A used flash without permission must be refused before anything is written.
    const bool refusal_due = round.used && !round.permission;
    Outcome outcome;
    try {
        const InstallResult result = install(release, url, BAUD, round.permission, backups, emit);
        outcome.label = result.boot.boot_ok ? "установлено" : result.boot.detail;
        // A LinkLost round is accepted here as well as a fault-free one, so a clean finish counts
        // for either.
        outcome.expected = result.boot.boot_ok && !refusal_due &&
                           (round.ending == soak::Ending::Installed || round.ending == soak::Ending::LinkLost);
    } catch (const InstallError& error) {
        outcome.label = error.what();
        // A refusal is expected only with exactly the refusal text, on a round that called for one
        // and had no fault that could end it earlier.
        outcome.expected = outcome.label == REFUSED_USED && refusal_due &&
                           (round.ending == soak::Ending::Installed || round.ending == soak::Ending::LinkLost);
    } catch (const esp::EspError& error) {
        using Kind = esp::EspError::Kind;
        outcome.label = error.what();
        // Each fault has one error kind of its own; any other pairing is unexpected.
        outcome.expected = (round.ending == soak::Ending::ReadTimesOut && error.kind() == Kind::Timeout) ||
                           (round.ending == soak::Ending::ReadIsCorrupt && error.kind() == Kind::Integrity) ||
                           (round.ending == soak::Ending::LinkLost && error.kind() == Kind::Port);
    } catch (const serial::SerialError& error) {
        // A read of the console after the restart fails with the port's own error.
        outcome.label = error.what();
        outcome.expected = round.ending == soak::Ending::LinkLost && error.kind() == serial::SerialError::Kind::Closed;
    } catch (const std::exception& error) {
        // Any other exception leaves expected false.
        outcome.label = std::string("unexpected exception: ") + error.what();
    }
    // Set from the log even when the installation then failed, so check_backups compares the
    // images on disk with every backup reported.
    outcome.backup_made = backup_logged;
    return outcome;
}

// Every backup is a pair of the image and its record, and the record names the image's digest.
std::vector<std::string> check_backups(const fs::path& folder, int made) {
    std::vector<std::string> problems;
    int images = 0;
    // A missing folder is fine only when no backup was reported.
    if (!fs::exists(folder)) return made == 0 ? problems : std::vector<std::string>{"no backup folder"};
    for (const auto& entry : fs::directory_iterator(folder)) {
        const fs::path path = entry.path();
        if (path.extension() == ".json") {
            // A record is only checked for its image here; the image's own pass compares the two.
            if (!fs::exists(fs::path(path).replace_extension(".bin"))) problems.push_back("a record without its image: " + path.string());
            continue;
        }
        if (path.extension() != ".bin") {
            problems.push_back("a stray file: " + path.string());
            continue;
        }
        ++images;
        std::ifstream in(path, std::ios::binary);
        const Bytes image((std::istreambuf_iterator<char>(in)), {});
        std::ifstream record_in(fs::path(path).replace_extension(".json"));
        if (!record_in) {
            problems.push_back("an image without its record: " + path.string());
            continue;
        }
        // With exceptions off, bad JSON yields a discarded value instead of throwing.
        const auto record = nlohmann::json::parse(record_in, nullptr, false);
        // A missing key falls back to "" or 0, which never matches, so an incomplete record counts
        // as a mismatch; every image must hold the whole flash.
        if (record.is_discarded() || record.value("sha256", "") != sha256_hex(image) ||
            record.value("flash_bytes", 0u) != image.size() || image.size() != FLASH_BYTES)
            problems.push_back("a backup that does not match its record: " + path.string());
    }
    // The count of images must equal the number of backups the logs reported.
    if (images != made)
        problems.push_back(std::to_string(made) + " backups reported, " + std::to_string(images) + " found");
    return problems;
}

const char* ending_name(soak::Ending ending) {
    switch (ending) {
    case soak::Ending::Installed: return "installs";
    case soak::Ending::ReadTimesOut: return "read times out";
    case soak::Ending::ReadIsCorrupt: return "read is corrupt";
    case soak::Ending::LinkLost: return "link lost";
    }
    // Reached only for a value outside the four endings.
    return "?";
}

// At most `limit` bytes of UTF-8 text, cut before a character rather than inside one.
std::string shortened(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    while (limit > 0 && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80) --limit;
    return text.substr(0, limit) + "…";
}

}  // namespace

int run(std::uint64_t seed, unsigned count) {
    testing::TempDir work;
    const fs::path private_tmp = work / "tmp";
    fs::create_directory(private_tmp);
    // Temporary files of this process then land in a folder the soak can count as empty at the
    // end.
    soak::use_temporary_folder(private_tmp);

    kitgen::write_kit(kitgen::make_kit({.version = "2.6.3", .app_size = 0x40000}), work / "kit");
    const Release release = load_release(work / "kit");
    // The used flash is an older version's installation, so a used round replaces one release with
    // another.
    const Bytes used_flash = kitgen::installed_flash(kitgen::make_kit({.version = "2.6.2", .app_size = 0x40000}));
    const Bytes blank_flash(FLASH_BYTES, 0xFF);
    const auto rounds = soak::plan_rounds(static_cast<int>(count), seed);

    // The child receives the whole plan of faults at once, before any round runs.
    esp::testing::ChildProcess module(VIRTUAL_MODULE_PROGRAM, {"--fault-plan", soak::fault_plan(rounds)});
    // The child's first line must announce its address within 10 s; the rest of that line is the
    // URL.
    const auto ready = module.read_line(10s);
    const std::string prefix = "listening on ";
    if (!ready || ready->rfind(prefix, 0) != 0) {
        std::fprintf(stderr, "the virtual module did not start\n");
        return 1;
    }
    const std::string url = ready->substr(prefix.size());

    std::printf("soak: %u installations on one virtual module (%s), seed %llu\n", count, url.c_str(),
                static_cast<unsigned long long>(seed));
    // Taken after the child started and answered, so its pipes and any threads for them count
    // before as well as after.
    const soak::Census before = soak::take_census();
    std::vector<std::uint64_t> resident;
    std::map<std::string, std::pair<int, bool>> endings;  // label -> (count, expected)
    int unexpected = 0, backups_made = 0;
    const auto started = Clock::now();
    for (const soak::Round& round : rounds) {
        // Each round starts from known contents whatever the previous ending left on the module.
        prepare_flash(url, round.used ? used_flash : blank_flash);
        const auto round_started = Clock::now();
        const Outcome outcome = install_once(round, release, url, work / "backups");
        const double seconds = std::chrono::duration<double>(Clock::now() - round_started).count();
        // Sampled after every round, for the half-against-half comparison below.
        resident.push_back(soak::take_census().resident_bytes);
        backups_made += outcome.backup_made;
        unexpected += !outcome.expected;
        // Endings of one kind share an entry; its expected flag holds the last round's verdict.
        auto& [times, expected] = endings[kind_of(outcome.label)];
        ++times;
        expected = outcome.expected;
        std::printf("%3d %-5s %-13s %-24s %-16s %5.1f s  RSS %6.1f MiB  %s%s\n", round.number,
                    round.used ? "used" : "blank", round.used ? (round.permission ? "permission" : "no permission") : "",
                    round.fault.c_str(), ending_name(round.ending), seconds, mib(resident.back()),
                    outcome.expected ? "" : "UNEXPECTED: ", shortened(outcome.label, 90).c_str());
        // Flushed so each line shows as soon as its round ends, even when the output is piped.
        std::fflush(stdout);
    }
    const double total = std::chrono::duration<double>(Clock::now() - started).count();
    const soak::Census after = soak::take_census();

    // At least two installations keep both halves non-empty: 50 splits 25 and 25, 3 splits 1 and
    // 2.
    const auto half = resident.begin() + static_cast<std::ptrdiff_t>(resident.size() / 2);
    const std::uint64_t first_peak = *std::max_element(resident.begin(), half);
    const std::uint64_t second_peak = *std::max_element(half, resident.end());
    const auto backup_problems = check_backups(work / "backups", backups_made);
    std::size_t leftovers = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(private_tmp)) ++leftovers;

    std::printf("\nendings:\n");
    for (const auto& [label, seen] : endings)
        std::printf("  %3d  %s%s\n", seen.first, seen.second ? "" : "UNEXPECTED: ", label.c_str());
    std::printf("\nfigures:\n");
    std::printf("  installations %u in %.0f s; endings as their faults call for: %u of %u\n", count, total,
                count - unexpected, count);
    std::printf("  descriptors before %zu, after %zu\n", before.descriptors, after.descriptors);
    std::printf("  threads before %zu, after %zu\n", before.threads, after.threads);
    std::printf("  resident memory before %.1f MiB; peak of the first half %.1f MiB, of the second half %.1f MiB "
                "(bound: +%.0f MiB); after %.1f MiB\n",
                mib(before.resident_bytes), mib(first_peak), mib(second_peak), mib(FLAT_BOUND), mib(after.resident_bytes));
    std::printf("  backups %d, each whole and matching its record: %s\n", backups_made,
                backup_problems.empty() ? "yes" : "no");
    for (const auto& problem : backup_problems) std::printf("    %s\n", problem.c_str());
    std::printf("  entries left in the temporary folder: %zu\n", leftovers);

    // For example a first-half peak of 40 MiB allows the second half up to 44 MiB.
    const bool flat = second_peak <= first_peak + FLAT_BOUND;
    const bool passed = unexpected == 0 && after.descriptors == before.descriptors && after.threads == before.threads &&
                        flat && backup_problems.empty() && leftovers == 0;
    std::printf("%s\n", passed ? "soak passed" : "soak FAILED");
    // The child is stopped and waited for here; when run throws, its destructor ends it instead.
    module.terminate();
    module.wait(5s);
    return passed ? 0 : 1;
}

int main(int argc, char** argv) {
    std::uint64_t seed = 12;
    unsigned installs = 50;
    tools::OptionReader reader("lumivane-bench-soak", USAGE);
    // The seed takes any value; installations are limited to 2 up to 100000.
    reader.number("--seed", seed).number("--installs", installs, 2u, 100000u);
    if (const auto status = reader.read(argc, argv)) return *status;
    // Caught here so that the module process is ended by its owner's destructor.
    try {
        return run(seed, installs);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "lumivane-bench-soak: %s\n", error.what());
        return 1;
    }
}
