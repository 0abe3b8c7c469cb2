// Ports are listed from sysfs alone: asking a serial8250 port whether it exists means opening
// it, and a port may be this machine's console (ttyS0) or a running module that an open
// would reset.
#include <filesystem>

#include "serial/port_list.h"
#include "serial/sysfs_text.h"
#include "serial/usb_bridges.h"

namespace lumivane::serial {
namespace {

namespace fs = std::filesystem;

// The USB device above a tty's device folder, where the product and maker strings live.
std::string usb_description(const fs::path& device_dir) {
    std::error_code ec;
    fs::path dir = fs::canonical(device_dir, ec);
    if (ec) return {};
    for (int depth = 0; depth < 4 && !dir.empty() && dir != dir.root_path(); ++depth, dir = dir.parent_path()) {
        if (fs::exists(dir / "idVendor", ec)) {
            std::string product = read_sysfs_line(dir / "product");
            std::string maker = read_sysfs_line(dir / "manufacturer");
            if (!product.empty()) return product;
            if (!maker.empty()) return maker;
            const auto vendor_id = parse_usb_id(read_sysfs_line(dir / "idVendor"));
            const auto product_id = parse_usb_id(read_sysfs_line(dir / "idProduct"));
            if (vendor_id && product_id) return usb_port_description(*vendor_id, *product_id, DriverSystem::Linux);
            return "Последовательный порт USB";
        }
    }
    return {};
}

}  // namespace

std::vector<PortInfo> list_local_ports() {
    std::vector<PortInfo> ports;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/sys/class/tty", ec)) {
        fs::path dir = entry.path();
        // Consoles and pseudo-terminals have no device behind them.
        if (!fs::exists(dir / "device", ec)) continue;
        // The serial8250 driver registers placeholder ports whose UART type is 0 (none).
        if (fs::exists(dir / "type", ec) && read_sysfs_line(dir / "type") == "0") continue;
        std::string name = dir.filename().string();
        std::string description = usb_description(dir / "device");
        ports.push_back({"/dev/" + name, description.empty() ? name : description});
    }
    return ports;
}

}  // namespace lumivane::serial
