// lumivane-virtual-module: a virtual classic ESP32 on an RFC 2217 port or a pseudo-terminal,
// for tests and benchmarks of the installer without hardware.
#include <atomic>
#include <iostream>
#include <stdexcept>

#include "base/command_line_arguments.h"
#include "serial/serial_error.h"
#include "virtual-module/options.h"
#include "virtual-module/stop_request.h"
#include "virtual-module/virtual_esp32.h"
#include "virtual-module/virtual_module.h"

namespace {

std::atomic<bool> stop_requested{false};

}  // namespace

int main(int argc, char** argv) {
    using namespace lumivane::virtual_module;
    const std::vector<std::string> args = lumivane::command_line_arguments(argc, argv);
    for (const auto& a : args) {
        if (a == "-h" || a == "--help") {
            std::cout << usage();
            return 0;
        }
    }
    Options options;
    try {
        options = parse_options(args);
    } catch (const std::invalid_argument& e) {
        // One line, as every tool refuses a command line.
        std::cerr << "lumivane-virtual-module: " << e.what() << " (lumivane-virtual-module --help shows the usage)\n";
        return 2;
    }
    try {
        VirtualEsp32 chip(options);
        const auto server = make_server(chip, options);
        watch_stop_requests(stop_requested);
        std::cout << "listening on " << server->url() << std::endl;
        server->run(stop_requested);
        if (!options.dump_file.empty()) chip.flash().dump(options.dump_file);
    } catch (const std::exception& e) {
        std::cerr << "lumivane-virtual-module: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
