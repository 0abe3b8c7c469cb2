// lumivane-bench-esp: how close the bootloader client comes to the wire against the virtual
// module with wire pacing on, through each USB bridge model asked for. Per link speed: a
// flash read with the one-packet window of 64 bytes that common clients ask for and with the
// client's own window, side by side, and a firmware-like compressed write. Per bridge model:
// a whole installation onto a blank 4 MB module, against the time its bytes need on the wire.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "common/console_code_page.h"
#include "common/option_reader.h"
#include "core/install.h"
#include "core/release.h"
#include "esp/connection.h"
#include "esp/deflate.h"
#include "esp/esp_error.h"
#include "esp/stub.h"
#include "esp/test_image.h"
#include "kitgen/kit_builder.h"
#include "local_port_efficiency.h"
#include "support/temp_dir.h"
#include "virtual-module/usb_adapter.h"
#include "virtual-module/virtual_module.h"

namespace {

using namespace lumivane;
using Clock = std::chrono::steady_clock;

// The read target applies to the client's own window, taking the lowest figure at TARGET_BAUD for
// each model.
constexpr double READ_TARGET = 0.93;     // of the wire, at 921600, on every bridge model
// Applies to the time up to the verified flash, taking the highest figure at TARGET_BAUD for each
// model.
constexpr double INSTALL_TARGET = 1.08;  // of the wire limit, at 921600, on every bridge model
constexpr std::uint32_t TARGET_BAUD = 921600;
constexpr std::uint32_t COMMON_WINDOW = 64;
// The client's window, counted in bytes.
constexpr std::uint32_t OUR_WINDOW = esp::READ_WINDOW_PACKETS * esp::READ_PACKET;
constexpr std::uint32_t FLASH_BYTES = 4u << 20;
constexpr std::uint32_t WRITE_OFFSET = 0x10000;
// Used only in the wire limit, because the stub's bytes cross the link before change_baud.
constexpr std::uint32_t STUB_BAUD = 115200;  // the stub is uploaded before the speed changes

std::string usage() {
    return "usage: lumivane-bench-esp [--adapter LIST] [--rates LIST] [--install-rates LIST]\n"
           "                          [--read-bytes N] [--write-bytes N] [--latency MS] [--flash-timing MODE]\n"
           "\n"
           "Measures the bootloader client against the virtual module with wire pacing on (each byte\n"
           "takes 10/baud seconds), through each USB bridge model named.\n"
           "Per link speed: a read of blank flash with a window of 64 bytes (one 4 KiB packet in flight,\n"
           "as common clients ask) and with the client's own window of " +
           std::to_string(esp::READ_WINDOW_PACKETS) +
           " packets, side by side, and the\n"
           "write of a firmware-like image; each as achieved wire bytes per second over baud/10.\n"
           "Per model and installation rate: an installation of a generated release onto a blank 4 MB\n"
           "module with each window, phase by phase, up to the verified flash and in all, against the\n"
           "wire limit (the stub at 115200 baud, then the whole flash read and the compressed images).\n"
           "Targets: reads >= 0.93 of the wire at 921600 on every model; the installation up to the\n"
           "verified flash <= 1.08 of the wire limit at 921600 on every model. It says whether each\n"
           "was met and exits 1 when one was missed or a run failed, 2 for a refused command line.\n"
           "Last, at the --rates speeds, a read and a write through a local port (the module on a\n"
           "pseudo-terminal, through the termios layer) beside the same through RFC 2217.\n"
           "\n"
           "  --adapter LIST        bridge models, of none, ftdi, cp210x, ch340 (default none)\n"
           "  --rates LIST          speeds for the reads and writes, or none (default 115200,460800,921600)\n"
           "  --install-rates LIST  speeds for the installations, or none (default 921600)\n"
           "  --read-bytes N        bytes of each read, at most 4194304 (default 1048576)\n"
           "  --write-bytes N       bytes of the written image before compression (default 1572864)\n"
           "  --latency MS          a further delay each way, in milliseconds (default 0)\n"
           "  --flash-timing MODE   the installations' flash: real (typical W25Q32JV erase and program\n"
           "                        times, the default) or instant; the reads and writes per speed use instant\n"
           "  -h, --help            this text\n"
           "\n"
           "It runs long: 10 to 12 minutes per model with the defaults (half of it the reads and the\n"
           "write at 115200), so about 45 minutes for all four models.\n";
}

struct Settings {
    std::vector<std::string> adapters{"none"};
    std::vector<std::uint32_t> rates{115200, 460800, 921600};
    std::vector<std::uint32_t> install_rates{TARGET_BAUD};
    std::uint32_t read_bytes = 1u << 20;
    std::uint32_t write_bytes = 1536u * 1024;
    double latency_ms = 0;
    virtual_module::FlashTiming install_flash = virtual_module::FlashTiming::Real;
};

// getline drops a trailing empty item, so a trailing comma adds "" explicitly and the callers can
// reject it. "a,,b," gives a, "", b, "". An empty text gives no items.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> items;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) items.push_back(item);
    if (!text.empty() && text.back() == ',') items.push_back("");
    return items;
}

// A list of link speeds; throws std::invalid_argument naming the item that is not one.
std::vector<std::uint32_t> rate_list(const std::string& text) {
    // "none" switches the runs off. An empty text splits to no items and is refused below.
    if (text == "none") return {};
    std::vector<std::uint32_t> rates;
    for (const auto& item : split(text)) {
        const auto rate = tools::whole_number<std::uint32_t>(item, 9600, 5000000);
        if (!rate) throw std::invalid_argument("\"" + item + "\" is not a whole number from 9600 to 5000000");
        rates.push_back(*rate);
    }
    if (rates.empty()) throw std::invalid_argument("no rate given");
    return rates;
}

// The command line read into `s`; empty when the benchmark goes on, else its exit status.
std::optional<int> read_settings(int argc, char** argv, Settings& s) {
    tools::OptionReader reader("lumivane-bench-esp", usage());
    reader
        .value("--adapter",
               [&s](const std::string& v) {
                   s.adapters = split(v);
                   // Every model must be "none" or a name adapter_model recognises. An empty item
                   // or an unknown name is refused.
                   if (s.adapters.empty()) throw std::invalid_argument("no model given");
                   for (const auto& a : s.adapters)
                       if (a != "none" && !virtual_module::adapter_model(a))
                           throw std::invalid_argument("\"" + a + "\" is none of none, ftdi, cp210x, ch340");
               })
        .value("--rates", [&s](const std::string& v) { s.rates = rate_list(v); })
        .value("--install-rates", [&s](const std::string& v) { s.install_rates = rate_list(v); })
        .number("--read-bytes", s.read_bytes, std::uint32_t{1}, FLASH_BYTES)
        .number("--write-bytes", s.write_bytes, std::uint32_t{4096}, FLASH_BYTES - WRITE_OFFSET - 4096)
        .value("--latency",
               [&s](const std::string& v) {
                   std::size_t used = 0;
                   double ms = -1;
                   try {
                       ms = std::stod(v, &used);
                   } catch (const std::exception&) {
                       used = 0;
                   }
                   // The whole text must parse as a number. NaN fails the range test because both
                   // comparisons are false.
                   if (used != v.size() || v.empty() || !(ms >= 0 && ms <= 1000))
                       throw std::invalid_argument("\"" + v + "\" is not a number of milliseconds from 0 to 1000");
                   s.latency_ms = ms;
               })
        .value("--flash-timing", [&s](const std::string& v) {
            if (v == "real") s.install_flash = virtual_module::FlashTiming::Real;
            else if (v == "instant") s.install_flash = virtual_module::FlashTiming::Instant;
            else throw std::invalid_argument("\"" + v + "\" is neither real nor instant");
        });
    return reader.read(argc, argv);
}

// Keeps when each stage began and each message came, so the wire phases can be timed
// without the host's own compression work in front of them.
class TimingLogger final : public esp::Logger {
public:
    void message(std::string_view text) override { note(text); }
    void stage(std::string_view text) override { note(text); }
    void progress(std::uint64_t, std::uint64_t) override {}
    // Searches from the newest mark backwards and returns the time of the latest line starting
    // with prefix. When no line matches, it throws, which fails that run.
    Clock::time_point last(const std::string& prefix) {
        std::lock_guard lock(mutex_);
        for (auto it = marks_.rbegin(); it != marks_.rend(); ++it)
            if (it->second.rfind(prefix, 0) == 0) return it->first;
        throw std::runtime_error("no log line starting with " + prefix);
    }

private:
    // Every mark is appended under the mutex, and last reads under the same mutex.
    void note(std::string_view text) {
        std::lock_guard lock(mutex_);
        marks_.emplace_back(Clock::now(), std::string(text));
    }
    std::mutex mutex_;
    std::vector<std::pair<Clock::time_point, std::string>> marks_;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
// Counts ten bit times per byte. For example, 1048576 bytes at 921600 take 11.38 s.
double line_seconds(std::uint64_t bytes, std::uint32_t baud) { return static_cast<double>(bytes) * 10.0 / baud; }

virtual_module::Options module_options(const std::string& adapter, double latency_ms) {
    virtual_module::Options options;
    options.pacing = true;
    options.latency_ms = latency_ms;
    // For "none", no adapter is set and the module is reached without a bridge model.
    if (adapter != "none") options.adapter = adapter;
    return options;
}

// The best a flash read can do when the stub sends one 4 KiB packet and waits for its
// acknowledgement before the next: per packet, its own line time, the acknowledgement's, and
// the bridge's waits both ways (on average half a USB frame; the packet's part-filled tail
// waits for a latency timer where there is one), over the line time of the data alone.
double one_packet_ceiling(std::uint32_t baud, const std::string& adapter, double latency_ms) {
    // Two extra bytes frame each packet and the acknowledgement is six bytes. Blank flash holds no
    // bytes that need escaping.
    constexpr double PACKET = esp::READ_PACKET, FRAMED = PACKET + 2, ACK = 6;  // blank flash needs no SLIP escapes
    double byte_s = 10.0 / baud;
    // The further latency applies once each way for every packet.
    double waits = 2 * latency_ms / 1000;
    if (auto model = virtual_module::adapter_model(adapter)) {
        double frame = std::chrono::duration<double>(model->frame).count();
        double timer = std::chrono::duration<double>(model->latency_timer).count();
        double tail = std::fmod(FRAMED, static_cast<double>(model->packet_data));
        // tail is the framed packet's remainder after whole USB packets. When the model has a
        // latency timer and the remainder is not zero, the remainder waits out the timer less its
        // own line time, plus half a frame.
        double in = timer > 0 && tail > 0 ? timer - tail * byte_s + frame / 2 : frame / 2;
        waits += in + frame / 2;
    }
    // Without a bridge model, the ceiling is 4096 / 4104 ≈ 0.998 when READ_PACKET is 4096. At
    // 921600 with 1 ms of latency, it is 0.04444 s / (0.04453 + 0.002) s ≈ 0.955.
    return PACKET * byte_s / ((FRAMED + ACK) * byte_s + waits);
}

struct LinkResult {
    double read_ratio = 0;
    std::optional<double> write_ratio;
    double read_seconds = 0;
};

// One connection at `baud`: a read of the blank flash with `window`, then, when an image is
// given, its write and verification.
LinkResult measure_link(const std::string& adapter, std::uint32_t baud, double latency_ms, std::uint32_t window,
                        std::uint32_t read_bytes, const esp::FlashImage* image, std::size_t compressed) {
    // A fresh module for each call, so the two windows never share a connection.
    virtual_module::VirtualModule module(module_options(adapter, latency_ms));
    auto log = std::make_shared<TimingLogger>();
    esp::SerialBootloader bootloader(log, esp::ConnectOptions{.read_window = window});
    auto rom = bootloader.detect_chip(module.url(), 3);
    auto stub = rom->run_stub();
    stub->attach_flash();
    stub->change_baud(baud);

    LinkResult r;
    auto read_started = Clock::now();
    Bytes flash = stub->read_flash(0, read_bytes);
    r.read_seconds = seconds(Clock::now() - read_started);
    // Dividing line time by the actual time gives a ratio, so 1.0 means the link never idled.
    r.read_ratio = line_seconds(flash.size(), baud) / r.read_seconds;
    if (image) {
        stub->write_images(std::span(image, 1), {});
        // Write time is the gap between the latest marks with these two prefixes rather than the
        // call's whole span. If either mark is missing, last throws and the run fails.
        // Verification follows and is not timed.
        double write_seconds = seconds(log->last("Запись flash завершена") - log->last("Запись образа "));
        stub->verify_images(std::span(image, 1), {});
        r.write_ratio = line_seconds(compressed, baud) / write_seconds;
    }
    return r;
}

// Seconds of each phase of an installation, as its stages mark them.
struct InstallTimes {
    double connect = 0;  // connecting, the stub, the chip's check and the speed change
    double read = 0;     // the whole flash
    double write = 0;    // the four images
    double verify = 0;
    double to_verified = 0;  // from the start up to the restart
    double whole = 0;        // with the restart and the boot check
};

InstallTimes measure_install(const Release& release, const std::string& adapter, std::uint32_t baud, double latency_ms,
                             std::uint32_t window, virtual_module::FlashTiming flash_timing,
                             const std::filesystem::path& backups) {
    auto options = module_options(adapter, latency_ms);
    options.flash_timing = flash_timing;
    virtual_module::VirtualModule module(options);
    esp::SerialBootloader bootloader(std::make_shared<esp::NullLogger>(), esp::ConnectOptions{.read_window = window});
    std::mutex mutex;
    std::map<std::string, Clock::time_point> stages;
    // Records only stage events. emplace keeps the first time of a repeated stage text, and the
    // lock protects the map if install emits from another thread.
    const Emit emit = [&](OperationEvent event) {
        const auto* stage = std::get_if<events::Stage>(&event);
        if (!stage) return;
        std::lock_guard lock(mutex);
        stages.emplace(stage->text, Clock::now());
    };
    auto started = Clock::now();
    InstallResult result = install(release, module.url(), baud, false, backups, emit, InstallOptions{.commands = &bootloader});
    auto ended = Clock::now();
    // An installation whose start is not confirmed counts as failed rather than timed.
    if (!result.boot.boot_ok) throw std::runtime_error("the module's start was not confirmed: " + result.boot.detail);
    auto at = [&](const char* stage) {
        auto it = stages.find(stage);
        if (it == stages.end()) throw std::runtime_error(std::string("no stage \"") + stage + "\"");
        return it->second;
    };
    // Each phase runs from its stage's mark to the next one. A missing stage throws.
    auto read = at("Чтение flash перед записью"), write = at("Запись четырёх образов"),
         verify = at("Проверка содержимого flash"), restart = at("Перезапуск и проверка работы (до 45 секунд)");
    return {seconds(read - started),   seconds(write - read),       seconds(verify - write),
            seconds(restart - verify), seconds(restart - started), seconds(ended - started)};
}

// What the installation's bytes need on the wire: the stub before the speed changes, then
// the whole flash read and the compressed images.
struct WireLimit {
    double stub = 0, read = 0, write = 0;
    double total() const { return stub + read + write; }
};

WireLimit install_wire_limit(const Release& release, std::uint32_t baud) {
    const esp::FlasherStub& stub = esp::pinned_stub();
    std::uint64_t written = 0;
    for (const auto& [offset, bytes] : release.images) {
        Bytes padded(bytes.begin(), bytes.end());
        // Each image is padded with 0xFF to a multiple of four bytes before compression is
        // counted. For example, 1500001 bytes become 1500004.
        padded.resize((padded.size() + 3) / 4 * 4, 0xFF);
        written += esp::zlib_compress(padded).size();
    }
    // The flash read always counts all of FLASH_BYTES. At 921600 that is 4194304 × 10 / 921600 =
    // 45.51 s.
    return {line_seconds(stub.text.size() + stub.data.size(), STUB_BAUD), line_seconds(FLASH_BYTES, baud),
            line_seconds(written, baud)};
}

std::string ratio_text(const std::optional<double>& r) {
    // A missing figure prints as "-", for example a read-only run with no write.
    if (!r) return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%.3f", *r);
    return text;
}

int run(const Settings& s) {
    bool failed = false;
    // Lowest read efficiency and highest installation ratio at the target rate, per model.
    std::map<std::string, double> read_at_target, install_at_target;

    Bytes image = esp::testing::application_image("2.6.3", s.write_bytes);
    esp::FlashImage firmware{WRITE_OFFSET, image};
    std::size_t compressed = esp::zlib_compress(image).size();
    std::printf("Wire pacing on, further latency %.1f ms each way. Reads of %u bytes of blank flash; writes of an image\n"
                "of %zu bytes, %zu bytes compressed. Ratios: achieved wire bytes per second over baud/10.\n"
                "Windows: %u bytes (one packet in flight) and the client's %u bytes (%u packets of %u).\n\n",
                s.latency_ms, s.read_bytes, image.size(), compressed, COMMON_WINDOW, OUR_WINDOW, esp::READ_WINDOW_PACKETS,
                esp::READ_PACKET);
    std::printf("%-8s %8s | %8s %9s %8s | %8s %8s | %8s\n", "adapter", "baud", "read 64", "ceiling64", "read own", "read64 s",
                "own s", "write");
    std::fflush(stdout);
    for (const auto& adapter : s.adapters) {
        for (std::uint32_t baud : s.rates) {
            try {
                // The 64-byte run has no image, so only the client's own window writes and
                // verifies.
                LinkResult common = measure_link(adapter, baud, s.latency_ms, COMMON_WINDOW, s.read_bytes, nullptr, 0);
                LinkResult own = measure_link(adapter, baud, s.latency_ms, OUR_WINDOW, s.read_bytes, &firmware, compressed);
                std::printf("%-8s %8u | %8.3f %9.3f %8.3f | %8.1f %8.1f | %8s\n", adapter.c_str(), baud, common.read_ratio,
                            one_packet_ceiling(baud, adapter, s.latency_ms), own.read_ratio, common.read_seconds,
                            own.read_seconds, ratio_text(own.write_ratio).c_str());
                if (baud == TARGET_BAUD) {
                    // Keeps the worst (lowest) read ratio for each model if TARGET_BAUD appears
                    // more than once in the rates.
                    auto [it, fresh] = read_at_target.emplace(adapter, own.read_ratio);
                    if (!fresh) it->second = std::min(it->second, own.read_ratio);
                }
            } catch (const std::exception& e) {
                std::printf("%-8s %8u | failed: %s\n", adapter.c_str(), baud, e.what());
                failed = true;
            }
            std::fflush(stdout);
        }
    }

    if (!s.install_rates.empty()) {
        // The temporary directory holds the generated kit and each run's backups for the length of
        // the installations.
        testing::TempDir temp;
        kitgen::write_kit(kitgen::make_kit({.version = "2.6.3", .app_size = 1500000}), temp / "kit");
        const Release release = load_release(temp / "kit");
        std::printf("\nWhole installation onto a blank 4 MB module (%s flash timing): seconds of each phase and up to the\n"
                    "verified flash, over the wire limit (the stub at 115200, then the flash read and the compressed\n"
                    "images at the rate; the phases' own limits in brackets), and in all with the restart and the\n"
                    "boot check, whose 3 s stability window and the firmware's own start are no wire time.\n",
                    s.install_flash == virtual_module::FlashTiming::Real ? "real" : "instant");
        for (std::uint32_t baud : s.install_rates) {
            const WireLimit limit = install_wire_limit(release, baud);
            std::printf("Wire limit at %u: stub %.2f s + flash read %.2f s + compressed images %.2f s = %.2f s\n", baud,
                        limit.stub, limit.read, limit.write, limit.total());
        }
        std::printf("\n%-8s %7s %6s | %7s %14s %14s %6s | %8s %8s %6s | %7s %6s\n", "adapter", "baud", "window", "connect",
                    "read (limit)", "write (limit)", "verify", "verified", "limit", "ratio", "whole", "ratio");
        std::fflush(stdout);
        int run_number = 0;
        for (const auto& adapter : s.adapters) {
            for (std::uint32_t baud : s.install_rates) {
                const WireLimit limit = install_wire_limit(release, baud);
                for (std::uint32_t window : {COMMON_WINDOW, OUR_WINDOW}) {
                    try {
                        InstallTimes t = measure_install(release, adapter, baud, s.latency_ms, window, s.install_flash,
                                                         temp / ("backups-" + std::to_string(++run_number)));
                        std::printf("%-8s %7u %6u | %7.1f %6.1f (%5.1f) %6.1f (%5.1f) %6.1f | %8.1f %8.1f %6.3f | %7.1f %6.3f\n",
                                    adapter.c_str(), baud, window, t.connect, t.read, limit.read, t.write, limit.write,
                                    t.verify, t.to_verified, limit.total(), t.to_verified / limit.total(), t.whole,
                                    t.whole / limit.total());
                        if (baud == TARGET_BAUD && window == OUR_WINDOW) {
                            // Keeps the worst (highest) ratio for each model, and only for the
                            // client's own window.
                            auto [it, fresh] = install_at_target.emplace(adapter, t.to_verified / limit.total());
                            if (!fresh) it->second = std::max(it->second, t.to_verified / limit.total());
                        }
                    } catch (const std::exception& e) {
                        std::printf("%-8s %7u %6u | failed: %s\n", adapter.c_str(), baud, window, e.what());
                        failed = true;
                    }
                    std::fflush(stdout);
                }
            }
        }
    }

    // Each target is judged on every model asked for; a model without a figure at the target
    // rate leaves the target unjudged rather than met.
    auto verdict = [&](const char* what, const std::map<std::string, double>& figures, bool higher_is_better,
                       double target) {
        std::string missed, unmeasured;
        for (const auto& adapter : s.adapters) {
            auto it = figures.find(adapter);
            if (it == figures.end()) {
                unmeasured += " " + adapter;
                continue;
            }
            bool met = higher_is_better ? it->second >= target : it->second <= target;
            if (!met) missed += " " + adapter + " (" + ratio_text(it->second) + ")";
        }
        // A miss outweighs a missing figure. A model that was never measured is reported as not
        // judged and does not, alone, change the exit status.
        if (!missed.empty()) {
            std::printf("MISSED: %s on%s\n", what, missed.c_str());
            failed = true;
        } else if (!unmeasured.empty()) {
            std::printf("not judged: %s; no figure at 921600 for%s\n", what, unmeasured.c_str());
        } else {
            std::printf("met: %s on every model\n", what);
        }
    };
    std::printf("\n");
    verdict("reads with the client's window >= 0.93 of the wire at 921600", read_at_target, true, READ_TARGET);
    verdict("blank installation up to the verified flash <= 1.08 of the wire limit at 921600", install_at_target, false,
            INSTALL_TARGET);
    // The local-port comparison runs only when rates were given, and a failure there also gives 1.
    if (!s.rates.empty() && !lumivane::bench::compare_local_and_network_ports(s.rates)) failed = true;
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Set before any output.
    lumivane::tools::use_utf8_console_code_page();
    Settings settings;
    // When read_settings returns a status, such as after --help or a refused line, the program
    // exits with it without running.
    if (const auto status = read_settings(argc, argv, settings)) return *status;
    try {
        return run(settings);
    } catch (const std::exception& e) {
        std::cerr << "lumivane-bench-esp: " << e.what() << '\n';
        return 1;
    }
}
