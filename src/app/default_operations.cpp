// The operations of this build. The download, the module operations, the port enumeration and
// the two self-test guards live in the layers below the window; until they land, each entry
// here says plainly that it is not available yet.
#include <libserialport.h>

#include <string>

#include "app/operations.h"
#include "core/errors.h"
#include "core/layout.h"

namespace lumivane {
namespace {

[[noreturn]] void not_available(const std::string& what) {
    throw InstallError("Not available in this build yet: " + what);
}

}  // namespace

Operations default_operations() {
    Operations operations;
    operations.fetch_latest = [](const std::filesystem::path&, const Emit&,
                                 const std::optional<std::string>&) -> DownloadedRelease {
        not_available("release download");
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
