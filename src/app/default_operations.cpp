// The operations of this build: the release download, the module operations and the
// serial-port access of the layers below the window.
#include <memory>
#include <string>

#include "app/operations.h"
#include "core/emit_logger.h"
#include "core/inspection.h"
#include "core/install.h"
#include "core/password_reset.h"
#include "esp/connection.h"
#include "serial/driver_advice.h"
#include "serial/port_list.h"
#include "serial/serial_port.h"
#include "updates/transport.h"
#include "updates/fetch.h"

namespace lumivane {

Operations default_operations() {
    Operations operations;
    operations.fetch_latest = [](const std::filesystem::path& cache, const Emit& emit,
                                 const std::optional<std::string>& minimum_version) {
        FetchOptions options;
        options.minimum_version = minimum_version;
        return fetch_latest(cache, emit, options);
    };
    operations.install = [](const Release& release, const std::string& port, std::uint32_t baud,
                            bool replace, const std::filesystem::path& backup_dir, const Emit& emit) {
        return install(release, port, baud, replace, backup_dir, emit);
    };
    operations.check_module = [](const Emit& emit, const std::string& port) {
        // The client's messages ("Подключение… (Connecting)") and progress reach the log as events.
        esp::SerialBootloader bootloader(std::make_shared<EmitLogger>(emit));
        check_module(port, emit, bootloader);
    };
    operations.reset_passwords = [](const Emit& emit, const std::string& port, const std::string& version) {
        reset_passwords_task(port, version, emit);
    };
    operations.list_ports = [] { return serial::list_ports(); };
    operations.driver_advice = [] { return serial::driver_advice(); };
    operations.library_versions = [] {
        return LibraryVersions{
            {"bootloader_client_version", esp::library_version()},
            {"serial_port_version", serial::library_version()},
        };
    };
    operations.forbid_serial_open = [](const std::string& message) { serial::forbid_opening(message); };
    operations.forbid_network_connect = [](const std::string& message) { forbid_connections(message); };
    return operations;
}

}  // namespace lumivane
