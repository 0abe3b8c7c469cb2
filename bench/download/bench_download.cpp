// lumivane-bench-download: a full fetch of a 24 MiB release from the local release site,
// next to a plain transfer of the same bytes by curl from the same site, and the fetch's
// peak memory. The release is made and served by processes of their own (through the
// Linux shell), so that the peak memory of this process is the fetch's alone.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <random>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/option_reader.h"
#include "common/targets.h"
#include "kitgen/kit_builder.h"
#include "base/path_text.h"
#include "updates/fetch.h"

namespace fs = std::filesystem;
using namespace lumivane;

namespace {

// Each tool runs this many times. With five sorted times, the reported median is the third one.
constexpr int ROUNDS = 5;

const char* const USAGE =
    "usage: lumivane-bench-download\n"
    "\n"
    "Publishes a 24 MiB release (the largest the installer accepts) on lumivane-release-site at\n"
    "this build's release address, then downloads it five times with fetch_latest, as the\n"
    "installer does, and five times with curl making the same requests. Targets: the median\n"
    "fetch takes at most 1.3 times curl's, and the fetch's peak memory stays within the largest\n"
    "file plus 32 MiB. Prints each figure with \"met\" or \"MISSED\" and exits 1 when a target is\n"
    "missed. Needs curl; the site takes a free port. Takes about a minute.\n"
    "\n"
    "  -h, --help        this text\n"
    "  make-site DIR     (used by the benchmark itself) write the release into DIR\n";

// Builds deterministic lowercase text of size bytes. Each byte steps a linear congruential
// generator on seed and maps its top eight bits onto 'a'..'z' modulo 26, so equal seeds give equal
// bytes and each file can have its own seed.
Bytes filler_text(std::size_t size, std::uint32_t seed) {
    Bytes bytes(size);
    for (auto& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>('a' + (seed >> 24) % 26);
    }
    return bytes;
}

// The largest application slot, two optional files of the largest size, and a third one
// that brings all listed files to exactly MAX_TOTAL.
void make_site(const fs::path& dir) {
    kitgen::KitOptions options;
    options.app_size = 0x1D0000;
    kitgen::Kit kit = kitgen::make_kit(options);
    kit.files.push_back({"ARDUINO_HELP.md", filler_text(MAX_FILE, 1), ""});
    kit.files.push_back({"LUA_HELP.md", filler_text(MAX_FILE, 2), ""});
    kit.files.push_back({"SHA256SUMS.txt", {}, ""});
    // Three passes let the padding size settle. Resizing the padding changes the size the manifest
    // records, and so its length, so each pass recomputes the padding from the latest manifest.
    for (int pass = 0; pass < 3; ++pass) {  // the manifest's own size depends on the padding's
        kit.refresh_manifest();
        std::uint64_t total = kitgen::json_bytes(kit.manifest).size();
        for (const auto& f : kit.files)
            if (f.name != "SHA256SUMS.txt") total += f.bytes.size();
        // The total holds the manifest's JSON and every file except the padding. The subtraction
        // is unsigned, so those bytes must not exceed MAX_TOTAL.
        kit.file("SHA256SUMS.txt").bytes = filler_text(MAX_TOTAL - total, 3);
    }
    // A last refresh, so the manifest that is written describes the final padding.
    kit.refresh_manifest();
    // The old kit and site trees are removed first, so no file from an earlier release stays in
    // DIR.
    fs::remove_all(dir / "kit");
    fs::remove_all(dir / "site");
    kitgen::write_kit(kit, dir / "kit");
    kitgen::write_site(kit, dir / "site");
    std::uint64_t total = kitgen::json_bytes(kit.manifest).size();
    for (const auto& f : kit.files) total += f.bytes.size();
    // The count adds one for the manifest, whose bytes the total also includes.
    std::cout << "release " << kit.version << ": " << kit.files.size() + 1 << " files, " << total << " bytes\n";
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sorts a copy of the values. With an odd count such as ROUNDS, the middle element is the exact
// median. Callers must pass at least one value.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Resident memory of this process in KiB, the peak ("VmHWM") or the current ("VmRSS")
// (Linux); 0 where unknown.
long memory_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return 0;
}


// The same requests as the fetch, in the same order, each written to a file.
std::string curl_command(const fs::path& dir, const nlohmann::json& record, std::uint16_t port) {
    const std::string host(RELEASE_HOST);
    std::ostringstream command;
    // --connect-to sends requests for RELEASE_HOST port 443 to the local site's address and given
    // port, while the URLs keep the real host name. The dev CA lets curl accept the site's
    // certificate. The headers ask for fresh, uncompressed responses in every round.
    command << "curl -sS --fail --connect-to " << host << ":443:" << LUMIVANE_DEV_SITE_ADDRESS << ":" << port
            << " --cacert '" << LUMIVANE_DEV_CA_CERT << "'"
            << " -H 'Cache-Control: no-cache, no-store' -H 'Accept-Encoding: identity'";
    const fs::path out = dir / "curl";
    // Each URL gets its own -o, so one curl process fetches all of them in turn into DIR/curl.
    auto add = [&](const std::string& url, const std::string& name) {
        command << " -o '" << (out / name).string() << "' '" << url << "'";
    };
    add(std::string(DEFAULT_VERSION_URL), "version.json");
    add("https://" + host + "/software/esp32-lumivane/releases/2.6.3/release.json", "record.json");
    for (const auto& artifact : record["artifacts"]) {
        const std::string name = artifact["path"];
        add(std::string(DEFAULT_DOWNLOAD_BASE) + "2.6.3/" + name, name);
    }
    add(std::string(DEFAULT_VERSION_URL), "version-again.json");
    return command.str();
}

int measure(const fs::path& dir, std::uint16_t port) {
    std::ifstream record_file(dir / "site/software/esp32-lumivane/releases/2.6.3/release.json");
    const nlohmann::json record = nlohmann::json::parse(record_file);
    std::uint64_t largest = 0;
    // The largest artifact's size sets the memory target.
    for (const auto& artifact : record["artifacts"]) largest = std::max<std::uint64_t>(largest, artifact["size"]);
    const std::string curl = curl_command(dir, record, port);
    const fs::path cache = dir / "cache";
    // Resident memory before any fetch. It is only printed beside the peak for reference.
    const long baseline = memory_kib("VmRSS");

    std::vector<double> curl_times, fetch_times;
    for (int round = 0; round < ROUNDS; ++round) {
        fs::remove_all(dir / "curl");
        fs::create_directories(dir / "curl");
        auto start = std::chrono::steady_clock::now();
        // std::system runs curl in a child process, so its memory never reaches this process's
        // peak. A failure ends the benchmark with 1 before any target is judged.
        if (std::system(curl.c_str()) != 0) {
            std::cerr << "curl failed\n";
            return 1;
        }
        curl_times.push_back(seconds_since(start));

        // The cache is wiped before each fetch, so every round is a full download.
        fs::remove_all(cache);
        start = std::chrono::steady_clock::now();
        try {
            // The transport is aimed at the port the site reported. Building it falls inside the
            // timed span.
            Transport transport(Transport::Seams{{}, WAIT_LIMIT, port});
            FetchOptions options;
            options.transport = &transport;
            const auto downloaded = fetch_latest(cache, [](OperationEvent) {}, options);
            fetch_times.push_back(seconds_since(start));
        } catch (const std::exception& error) {
            std::cerr << "fetch failed: " << error.what() << "\n";
            return 1;
        }
    }
    fs::remove_all(cache);
    fs::remove_all(dir / "curl");

    const double curl_s = median(curl_times), fetch_s = median(fetch_times);
    // VmHWM is the highest resident memory over the process's life so far, so it covers all five
    // fetches.
    const double peak_mib = memory_kib("VmHWM") / 1024.0;
    // For example, a largest artifact of 8388608 bytes gives 8 + 32 = 40 MiB.
    const double target_mib = largest / 1048576.0 + 32;
    bench::Targets targets("lumivane-bench-download");
    // Each at_most call prints its verdict and also records it in targets. For example, 2.6 s over
    // 2.0 s is 1.30 and met, while 2.62 s gives 1.31 and MISSED.
    std::cout << std::fixed << std::setprecision(3) << "fetch_latest (median of " << ROUNDS << "): " << fetch_s
              << " s\ncurl, same requests:        " << curl_s << " s\nratio fetch/curl: " << std::setprecision(2)
              << fetch_s / curl_s << " (" << targets.at_most(fetch_s / curl_s, 1.3) << ")\npeak memory: "
              << std::setprecision(1) << peak_mib << " MiB (before the first fetch " << baseline / 1024.0
              << " MiB; largest file " << largest / 1048576.0 << " MiB + 32 MiB = " << target_mib << " MiB: "
              << targets.at_most(peak_mib, target_mib) << ")" << std::endl;
    return targets.finish();
}

// The process id as the shell printed it, kept as text for kill, and the port the site reported.
struct StartedSite {
    std::string pid;
    std::uint16_t port = 0;
};

// Starts lumivane-release-site serving DIR/site on a free port.
StartedSite start_site(const fs::path& dir) {
    const fs::path log = dir / "site.log";
    // The shell starts the site in the background, logs to site.log and writes $! to site.pid.
    // --port 0 leaves the choice of a free port to the site.
    const std::string command = std::string("'") + LUMIVANE_RELEASE_SITE_BIN + "' --port 0 --root '" + (dir / "site").string() +
                                "' > '" + log.string() + "' 2>&1 & echo $! > '" + (dir / "site.pid").string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot start the release site");
    std::string pid;
    std::ifstream(dir / "site.pid") >> pid;
    // Polls the log's first line up to 200 times, 25 ms apart, about five seconds in all. The port
    // is the number after the line's last colon.
    for (int i = 0; i < 200; ++i) {
        std::ifstream in(log);
        std::string line;
        if (std::getline(in, line) && line.rfind("listening on ", 0) == 0)
            return {pid, static_cast<std::uint16_t>(std::stoul(line.substr(line.rfind(':') + 1)))};
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // On timeout the site is killed before the error, so it does not outlive the benchmark.
    std::system(("kill " + pid).c_str());
    throw std::runtime_error("the release site did not start (see " + log.string() + ")");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> operands;
    tools::OptionReader reader("lumivane-bench-download", USAGE);
    reader.operands(operands, 0, 2, "make-site DIR");
    if (const auto status = reader.read(argc, argv)) return *status;
    // The release is made by a process of its own, so that none of its memory counts.
    if (!operands.empty()) {
        // Operands are accepted only as exactly make-site DIR.
        if (operands.size() != 2 || operands[0] != "make-site")
            return reader.refuse("unexpected argument \"" + operands[0] + "\"");
        try {
            make_site(utf8_path(operands[1]));
            return 0;
        } catch (const std::exception& error) {
            std::cerr << "lumivane-bench-download: " << error.what() << "\n";
            return 1;
        }
    }
    const fs::path dir = fs::temp_directory_path() / ("lumivane-bench-download-" + std::to_string(std::random_device{}()));
    int status = 1;
    try {
        fs::create_directories(dir);
        // argv[0] runs this same executable as a child in make-site mode. Both paths are
        // single-quoted for the shell.
        const std::string make = std::string("'") + argv[0] + "' make-site '" + dir.string() + "'";
        if (std::system(make.c_str()) != 0) throw std::runtime_error("cannot make the release");
        const auto [pid, port] = start_site(dir);
        try {
            status = measure(dir, port);
        } catch (...) {
            std::system(("kill " + pid).c_str());
            throw;
        }
        std::system(("kill " + pid).c_str());
    } catch (const std::exception& error) {
        std::cerr << "lumivane-bench-download: " << error.what() << "\n";
        status = 1;
    }
    std::error_code ignored;
    // The error_code overload keeps a failed cleanup from replacing the measured status.
    fs::remove_all(dir, ignored);
    return status;
}
