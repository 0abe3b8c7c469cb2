// Link efficiency of the bootloader client against the virtual module with wire pacing on:
// a 4 MB flash read and a 1.5 MB firmware-like compressed write at each rate, as achieved
// wire bytes per second over the line's limit (baud / 10), and the whole connect-to-verified
// time. With --adapter, through each USB bridge model named, and beside each read the
// ceiling that the stub's one-packet read window leaves on that bridge.
// Usage: lumivane-bench-esp [--rates 115200,460800,921600] [--latency MS]
//                           [--adapter none,ftdi,cp210x,ch340] [--read-bytes N] [--write-bytes N]
#include <cmath>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>

#include "esp/connection.h"
#include "esp/deflate.h"
#include "esp/esp_error.h"
#include "esp/test_image.h"
#include "local_port_efficiency.h"
#include "virtual-module/usb_adapter.h"
#include "virtual-module/virtual_module.h"

namespace {

using namespace lumivane;
using Clock = std::chrono::steady_clock;

// Keeps when each stage began and each message came, so the wire phases can be timed
// without the host's own compression work in front of them.
class TimingLogger final : public esp::Logger {
public:
    void message(std::string_view text) override { note(text); }
    void stage(std::string_view text) override { note(text); }
    void progress(std::uint64_t, std::uint64_t) override {}
    Clock::time_point last(const std::string& prefix) {
        std::lock_guard lock(mutex_);
        for (auto it = marks_.rbegin(); it != marks_.rend(); ++it)
            if (it->second.rfind(prefix, 0) == 0) return it->first;
        throw std::runtime_error("no log line starting with " + prefix);
    }

private:
    void note(std::string_view text) {
        std::lock_guard lock(mutex_);
        marks_.emplace_back(Clock::now(), std::string(text));
    }
    std::mutex mutex_;
    std::vector<std::pair<Clock::time_point, std::string>> marks_;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Result {
    std::uint32_t baud;
    double read_ratio, write_ratio, total_seconds, read_seconds, write_seconds;
    std::size_t compressed;
};

// The best a flash read can do when the stub sends one 4 KiB packet and waits for its
// acknowledgement before the next: per packet, its own line time, the acknowledgement's, and
// the bridge's waits both ways (on average half a USB frame; the packet's part-filled tail
// waits for a latency timer where there is one), over the line time of the data alone.
double read_ceiling(std::uint32_t baud, const std::string& adapter, double latency_ms) {
    constexpr double PACKET = 4096, FRAMED = PACKET + 2, ACK = 6;  // blank flash needs no SLIP escapes
    double byte_s = 10.0 / baud;
    double waits = 2 * latency_ms / 1000;
    if (auto model = virtual_module::adapter_model(adapter)) {
        double frame = std::chrono::duration<double>(model->frame).count();
        double timer = std::chrono::duration<double>(model->latency_timer).count();
        double tail = std::fmod(FRAMED, static_cast<double>(model->packet_data));
        double in = timer > 0 && tail > 0 ? timer - tail * byte_s + frame / 2 : frame / 2;
        waits += in + frame / 2;
    }
    return PACKET * byte_s / ((FRAMED + ACK) * byte_s + waits);
}

Result run(std::uint32_t baud, const std::string& adapter, double latency_ms, std::uint32_t read_bytes,
           std::uint32_t write_bytes) {
    virtual_module::Options options;
    options.pacing = true;
    options.latency_ms = latency_ms;
    if (adapter != "none") options.adapter = adapter;
    virtual_module::VirtualModule module(options);
    auto log = std::make_shared<TimingLogger>();
    esp::SerialBootloader bootloader(log);

    esp::Bytes image = esp::testing::application_image("2.6.3", write_bytes);
    esp::FlashImage firmware{0x10000, image};
    std::size_t compressed = esp::zlib_compress(image).size();

    auto started = Clock::now();
    auto rom = bootloader.detect_chip(module.url(), 3);
    auto stub = rom->run_stub();
    stub->attach_flash();
    stub->change_baud(baud);

    auto read_started = Clock::now();
    esp::Bytes flash = stub->read_flash(0, read_bytes);
    double read_seconds = seconds(Clock::now() - read_started);

    stub->write_images(std::span(&firmware, 1), {});
    double write_seconds = seconds(log->last("Запись flash завершена") - log->last("Запись образа "));
    stub->verify_images(std::span(&firmware, 1), {});
    double total = seconds(Clock::now() - started);

    double limit = baud / 10.0;
    return {baud, flash.size() / read_seconds / limit, compressed / write_seconds / limit, total, read_seconds, write_seconds, compressed};
}

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> items;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) items.push_back(item);
    return items;
}

std::vector<std::uint32_t> parse_rates(const std::string& text) {
    std::vector<std::uint32_t> rates;
    for (const auto& item : split(text)) rates.push_back(static_cast<std::uint32_t>(std::stoul(item)));
    return rates;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::uint32_t> rates{115200, 460800, 921600};
    std::vector<std::string> adapters{"none"};
    double latency_ms = 0;
    std::uint32_t read_bytes = 4u << 20, write_bytes = 1536u * 1024;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i], value = argv[i + 1];
        if (option == "--rates") rates = parse_rates(value);
        else if (option == "--latency") latency_ms = std::stod(value);
        else if (option == "--adapter") adapters = split(value);
        else if (option == "--read-bytes") read_bytes = static_cast<std::uint32_t>(std::stoul(value));
        else if (option == "--write-bytes") write_bytes = static_cast<std::uint32_t>(std::stoul(value));
        else {
            std::cerr << "unknown option " << option << '\n';
            return 2;
        }
    }
    for (const auto& adapter : adapters) {
        if (adapter != "none" && !virtual_module::adapter_model(adapter)) {
            std::cerr << "unknown adapter " << adapter << " (none|" << virtual_module::adapter_names() << ")\n";
            return 2;
        }
    }
    std::printf("wire pacing on, adapter latency %.1f ms each way; read %u bytes, write %u bytes (compressed)\n", latency_ms,
                read_bytes, write_bytes);
    std::printf("%8s  %8s  %8s  %8s  %8s  %8s  %8s  %22s\n", "adapter", "baud", "read", "ceiling", "write", "read s",
                "write s", "connect-to-verified s");
    bool ok = true;
    for (const auto& adapter : adapters) {
        for (std::uint32_t baud : rates) {
            try {
                Result r = run(baud, adapter, latency_ms, read_bytes, write_bytes);
                std::printf("%8s  %8u  %8.3f  %8.3f  %8.3f  %8.1f  %8.1f  %22.1f\n", adapter.c_str(), r.baud, r.read_ratio,
                            read_ceiling(baud, adapter, latency_ms), r.write_ratio, r.read_seconds, r.write_seconds,
                            r.total_seconds);
                std::fflush(stdout);
            } catch (const std::exception& e) {
                std::printf("%8s  %8u  failed: %s\n", adapter.c_str(), baud, e.what());
                ok = false;
            }
        }
    }
    std::printf("(read and write: achieved wire bytes per second over baud/10; target >= 0.95 without an adapter;\n"
                " ceiling: what one 4 KiB read packet in flight allows on that adapter)\n");
    ok = lumivane::bench::compare_local_and_network_ports(rates) && ok;
    return ok ? 0 : 1;
}
