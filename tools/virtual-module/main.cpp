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
    Options options;
    if (const auto status = read_options(lumivane::command_line_arguments(argc, argv), options, std::cout, std::cerr))
        return *status;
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
