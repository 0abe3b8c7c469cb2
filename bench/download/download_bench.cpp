// A full fetch of a 24 MiB release from the local release site, next to a plain transfer
// of the same bytes by curl from the same site, and the fetch's peak memory.
//
//   download_bench make-site DIR   writes the release to DIR/kit and DIR/site
//   download_bench measure DIR     with lumivane-release-site serving DIR/site
//
// bench/download/run.sh does both around a running site.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kitgen/kit_builder.h"
#include "updates/fetch.h"

namespace fs = std::filesystem;
using namespace lumivane;

namespace {

constexpr int ROUNDS = 5;

// Deterministic letters 'a'..'z' from a linear congruential generator on seed. Equal seeds give
// equal bytes.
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
    // Three passes let the padding settle, because resizing it changes the length of the manifest
    // that lists it.
    for (int pass = 0; pass < 3; ++pass) {  // the manifest's own size depends on the padding's
        kit.refresh_manifest();
        std::uint64_t total = kitgen::json_bytes(kit.manifest).size();
        for (const auto& f : kit.files)
            if (f.name != "SHA256SUMS.txt") total += f.bytes.size();
        // Pads up to MAX_TOTAL. The unsigned subtraction requires the other bytes not to exceed
        // it.
        kit.file("SHA256SUMS.txt").bytes = filler_text(MAX_TOTAL - total, 3);
    }
    kit.refresh_manifest();
    fs::remove_all(dir / "kit");
    fs::remove_all(dir / "site");
    kitgen::write_kit(kit, dir / "kit");
    kitgen::write_site(kit, dir / "site");
    std::uint64_t total = kitgen::json_bytes(kit.manifest).size();
    for (const auto& f : kit.files) total += f.bytes.size();
    // The count adds one for the manifest, whose bytes the total includes.
    std::cout << "release " << kit.version << ": " << kit.files.size() + 1 << " files, " << total << " bytes\n";
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sorts a copy and takes the middle element, which is exact for five values. It needs at least one
// value.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Peak resident memory of this process in KiB (Linux); 0 where unknown.
long peak_memory_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// The same requests as the fetch, in the same order, each written to a file.
std::string curl_command(const fs::path& dir, const nlohmann::json& record) {
    const std::string host(RELEASE_HOST);
    std::ostringstream command;
    // Requests for RELEASE_HOST port 443 go to the dev site's fixed address and port, and the dev
    // CA verifies it. The site must already be listening there when measure runs.
    command << "curl -sS --fail --connect-to " << host << ":443:" << LUMIVANE_DEV_SITE_ADDRESS << ":"
            << LUMIVANE_DEV_SITE_PORT << " --cacert '" << LUMIVANE_DEV_CA_CERT << "'"
            << " -H 'Cache-Control: no-cache, no-store' -H 'Accept-Encoding: identity'";
    const fs::path out = dir / "curl";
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

int measure(const fs::path& dir) {
    std::ifstream record_file(dir / "site/software/esp32-lumivane/releases/2.6.3/release.json");
    const nlohmann::json record = nlohmann::json::parse(record_file);
    std::uint64_t largest = 0;
    for (const auto& artifact : record["artifacts"]) largest = std::max<std::uint64_t>(largest, artifact["size"]);
    const std::string curl = curl_command(dir, record);
    const fs::path cache = dir / "cache";
    // This is the peak reached before any fetch, printed only for comparison.
    const long baseline = peak_memory_kib();

    std::vector<double> curl_times, fetch_times;
    for (int round = 0; round < ROUNDS; ++round) {
        fs::remove_all(dir / "curl");
        fs::create_directories(dir / "curl");
        auto start = std::chrono::steady_clock::now();
        // curl runs as a child process, so its memory stays out of VmHWM. A failure ends the run
        // with 1.
        if (std::system(curl.c_str()) != 0) {
            std::cerr << "curl failed\n";
            return 1;
        }
        curl_times.push_back(seconds_since(start));

        // The cache is wiped so every fetch downloads the whole release.
        fs::remove_all(cache);
        start = std::chrono::steady_clock::now();
        try {
            // Runs with default options and a callback that ignores every event.
            const auto downloaded = fetch_latest(cache, [](const std::string&, std::any) {});
            fetch_times.push_back(seconds_since(start));
        } catch (const std::exception& error) {
            std::cerr << "fetch failed: " << error.what() << "\n";
            return 1;
        }
    }
    fs::remove_all(cache);
    fs::remove_all(dir / "curl");

    const double curl_s = median(curl_times), fetch_s = median(fetch_times);
    // The peak now covers all five rounds of fetching.
    const double peak_mib = peak_memory_kib() / 1024.0;
    const double target_mib = largest / 1048576.0 + 32;
    // The targets are printed beside the figures without being judged. The exit status is 0
    // whenever every round succeeded.
    std::cout << std::fixed << std::setprecision(3) << "fetch_latest (median of " << ROUNDS << "): " << fetch_s
              << " s\ncurl, same requests:        " << curl_s << " s\nratio fetch/curl: " << std::setprecision(2)
              << fetch_s / curl_s << " (target <= 1.3)\npeak memory: " << std::setprecision(1) << peak_mib
              << " MiB (before the first fetch " << baseline / 1024.0 << " MiB; target <= largest file "
              << largest / 1048576.0 << " MiB + 32 MiB = " << target_mib << " MiB)\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly a mode and a directory are needed; otherwise the status is 2.
    if (argc != 3) {
        std::cerr << "usage: download_bench make-site|measure DIR\n";
        return 2;
    }
    const std::string mode = argv[1];
    const fs::path dir = argv[2];
    try {
        if (mode == "make-site") {
            make_site(dir);
            return 0;
        }
        // An unknown mode falls through to the usage text and status 2. An exception from either
        // mode gives 1.
        if (mode == "measure") return measure(dir);
    } catch (const std::exception& error) {
        std::cerr << "download_bench: " << error.what() << "\n";
        return 1;
    }
    std::cerr << "usage: download_bench make-site|measure DIR\n";
    return 2;
}
