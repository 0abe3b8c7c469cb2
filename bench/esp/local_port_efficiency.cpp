/*
 * Times a flash read and a compressed write by the bootloader client against a fresh virtual
 * module, once through a pseudo-terminal port and once through RFC 2217, for each rate. measure
 * sets up the chip, stub and flash at the start speed, switches to the chosen baud, and then times
 * only the read and the write. compare_local_and_network_ports prints paced results as a fraction
 * of baud/10, then unpaced throughput in MB/s. A failed run is printed and marks the result false,
 * but the remaining runs go on.
 */
#include "local_port_efficiency.h"

#include <cstdio>
#include <exception>

#include "esp/connection.h"
#include "esp/deflate.h"
#include "esp/test_image.h"
#include "virtual-module/virtual_module.h"

namespace lumivane::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Small enough that the slowest rate stays within minutes: the figures are ratios.
constexpr std::uint32_t READ_BYTES = 1u << 20;
constexpr std::uint32_t WRITE_BYTES = 512u * 1024;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Figures {
    double read_seconds = 0, write_seconds = 0;
    std::size_t read_bytes = 0, wire_bytes = 0;  // read back; compressed bytes written
};

Figures measure(bool pty, bool pacing, std::uint32_t baud) {
    virtual_module::Options options;
    options.pty = pty;
    options.pacing = pacing;
    virtual_module::VirtualModule module(options);
    esp::SerialBootloader bootloader(std::make_shared<esp::NullLogger>());
    const Bytes image = esp::testing::application_image("2.6.3", WRITE_BYTES);
    const esp::FlashImage firmware{0x10000, image};
    // The write compresses on the host first; that time is not the link's.
    const auto compress_started = Clock::now();
    // Compression of the same image is timed here, and that span is subtracted from the write's
    // span below.
    const std::size_t compressed = esp::zlib_compress(image).size();
    const auto compress_time = Clock::now() - compress_started;

    auto rom = bootloader.detect_chip(module.url(), 3);
    auto stub = rom->run_stub();
    stub->attach_flash();
    stub->change_baud(baud);
    Figures f;
    auto started = Clock::now();
    f.read_bytes = stub->read_flash(0, READ_BYTES).size();
    f.read_seconds = seconds(Clock::now() - started);
    started = Clock::now();
    stub->write_images(std::span(&firmware, 1), {});
    f.write_seconds = seconds(Clock::now() - started - compress_time);
    f.wire_bytes = compressed;
    return f;
}

}  // namespace

bool compare_local_and_network_ports(const std::vector<std::uint32_t>& rates) {
    std::printf("\nlocal port (pseudo-terminal, termios) beside RFC 2217 on loopback: read %u bytes, write %u bytes\n",
                READ_BYTES, WRITE_BYTES);
    std::printf("%10s  %8s  %8s  %8s  %8s  %8s\n", "port", "baud", "read", "write", "read s", "write s");
    bool ok = true;
    for (std::uint32_t baud : rates) {
        for (bool pty : {true, false}) {
            const char* name = pty ? "pty" : "rfc2217";
            try {
                const Figures f = measure(pty, true, baud);
                // baud/10 is bytes per second at ten bits per byte. For example, at 115200 a
                // 1048576-byte read taking 100 s gives 10485.76 / 11520 = 0.910.
                const double limit = baud / 10.0;
                std::printf("%10s  %8u  %8.3f  %8.3f  %8.2f  %8.2f\n", name, baud, f.read_bytes / f.read_seconds / limit,
                            f.wire_bytes / f.write_seconds / limit, f.read_seconds, f.write_seconds);
            } catch (const std::exception& e) {
                std::printf("%10s  %8u  failed: %s\n", name, baud, e.what());
                ok = false;
            }
            std::fflush(stdout);
        }
    }
    std::printf("without pacing, what each transport carries (the link's rate plays no part):\n");
    std::printf("%10s  %14s  %14s\n", "port", "read MB/s", "write MB/s");
    for (bool pty : {true, false}) {
        const char* name = pty ? "pty" : "rfc2217";
        try {
            // Without pacing the rate has no effect, so 921600 serves only as the speed to switch
            // to.
            const Figures f = measure(pty, false, 921600);
            std::printf("%10s  %14.1f  %14.1f\n", name, f.read_bytes / f.read_seconds / 1e6, f.wire_bytes / f.write_seconds / 1e6);
        } catch (const std::exception& e) {
            std::printf("%10s  failed: %s\n", name, e.what());
            ok = false;
        }
    }
    std::printf("(read and write with pacing: achieved wire bytes per second over baud/10)\n");
    return ok;
}

}  // namespace lumivane::bench
