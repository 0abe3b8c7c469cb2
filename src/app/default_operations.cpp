// The operations of this build. The module operations, the port enumeration and the two
// self-test guards live in layers below the window that have not landed yet; until they do,
// each such entry says plainly that it is not available.
#include <libserialport.h>

#include <string>

#include "app/operations.h"
#include "core/errors.h"
#include "core/layout.h"
#include "updates/fetch.h"

namespace lumivane {
namespace {

[[noreturn]] void not_available(const std::string& what) {
    throw InstallError("Not available in this build yet: " + what);
}

}  // namespace

Operations default_operations() {
    Operations operations;
    operations.fetch_latest = [](const std::filesystem::path& cache, const Emit& emit,
                                 const std::optional<std::string>& minimum_version) {
        FetchOptions options;
        options.minimum_version = minimum_version;
        return fetch_latest(cache, emit, options);
    };
    operations.install = [](const Release&, const std::string&, int, bool,
                            const std::filesystem::path&, const Emit&) -> InstallResult {
        not_available("installation");
    };
    operations.check_module = [](const Emit&, const std::string&) { not_available("module check"); };
    operations.reset_passwords = [](const Emit&, const std::string&, const std::string&) {
        not_available("password reset");
    };
    operations.list_ports = [] { return std::vector<PortInfo>{}; };
    operations.install_logger = [](std::shared_ptr<UILogger>) {};
    operations.library_versions = [] {
        return LibraryVersions{
            {"bootloader_client_version", std::string(APP_VERSION)},
            {"serial_port_version", sp_get_package_version_string()},
        };
    };
    operations.guard_serial_open = [](std::function<void()>) {};
    operations.guard_network_connect = [](std::function<void()>) {};
    return operations;
}

}  // namespace lumivane
