#pragma once
// The window's view of records that the download and module-operation layers own. They are
// declared here only until those layers land; each is then replaced by the real one with the
// same name and fields, and this header shrinks to nothing.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/release.h"

namespace lumivane {

// Pending: src/updates/transport.h defines the real one (also derived from InstallError).
class UpdateError : public InstallError {
public:
    explicit UpdateError(const std::string& message) : InstallError(message) {}
};

// Pending: src/updates (fetch). A verified release and the cache folder it was published to.
struct DownloadedRelease {
    Release release;
    std::filesystem::path folder;
};

// Credential name to value, in the order the names were first seen at boot.
using Credentials = std::vector<std::pair<std::string, std::string>>;

// Pending: core (chip inspection). What the module check and the installation report.
struct DeviceInfo {
    std::string chip;
    std::string mac;
    std::uint64_t flash_bytes = 0;
};

// Pending: core (install). The Device record merged with the boot verdict.
struct InstallResult {
    std::string chip;
    std::string mac;
    std::uint64_t flash_bytes = 0;
    bool boot_ok = false;
    Credentials credentials;
    std::string detail;
};

// Pending: src/serial (enumeration). One port as the serial-port access lists it.
struct PortInfo {
    std::string device;
    std::string description;
};

}  // namespace lumivane
