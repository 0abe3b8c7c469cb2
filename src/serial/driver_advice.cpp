#include "serial/driver_advice.h"

#include <algorithm>

#include "serial/port_records.h"
#include "serial/sysfs_text.h"
#include "serial/usb_bridges.h"
#include "base/utf16_text.h"

namespace lumivane::serial {
namespace {

namespace fs = std::filesystem;

// Device manager problem codes that mean "no driver": CM_PROB_NOT_CONFIGURED,
// CM_PROB_REINSTALL and CM_PROB_FAILED_INSTALL.
bool means_no_driver(std::uint32_t code) { return code == 1 || code == 18 || code == 28; }
// CM_PROB_DISABLED: the user (or a program) switched the device off in the device manager.
constexpr std::uint32_t DISABLED = 22;

const std::string RETRY = "отключите и снова подключите модуль и нажмите «Обновить».";

std::string opening(const UsbBridge& bridge, DriverSystem system) {
    return "Модуль с адаптером USB-UART " + std::string(bridge.name) + " (" +
           usb_id_text(bridge.vendor, bridge.product, system) + ") подключён, но ";
}

// Linux has the bridges' drivers in its kernel: what keeps the port away is brltty, a module
// that is not loaded, or a program that took the device (usbfs: through libusb, as brltty
// does).
std::string linux_advice(const UsbBridge& bridge, const BridgeDevice& device, bool brltty_installed) {
    const std::string module(bridge.linux_module);
    const std::string start = opening(bridge, DriverSystem::Linux) + "порт для него не создан: ";
    const bool taken = device.interface_driver == "usbfs";
    if (bridge.claimed_by_brltty && brltty_installed && (taken || device.interface_driver.empty()))
        return start + "адаптер забирает служба brltty (для брайлевских дисплеев). Удалите её командой «sudo apt "
                       "remove brltty», " + RETRY;
    if (bridge.claimed_by_brltty && taken)
        return start + "устройство занял драйвер usbfs — так делает служба brltty (для брайлевских дисплеев) или "
                       "другая программа. Удалите brltty командой «sudo apt remove brltty» или закройте программу, "
                       "которая держит адаптер, " + RETRY;
    if (device.interface_driver.empty())
        return start + "драйвер " + module + " не загружен. Загрузите его командой «sudo modprobe " + module +
               "» и нажмите «Обновить».";
    return start + "устройство занял драйвер " + device.interface_driver + ". Закройте программу, которая его держит, " +
           RETRY;
}

std::string windows_advice(const UsbBridge& bridge, const BridgeDevice& device) {
    const std::string code = " (код неполадки " + std::to_string(device.problem_code) + " в диспетчере устройств)";
    const std::string driver(bridge.windows_driver);
    const std::string start = opening(bridge, DriverSystem::Windows);
    if (device.problem_code == DISABLED)
        return start + "устройство отключено" + code +
               ". Включите его: в диспетчере устройств щёлкните по нему правой кнопкой мыши и выберите «Включить "
               "устройство», затем нажмите «Обновить».";
    if (means_no_driver(device.problem_code))
        return start + "драйвер для него не установлен" + code + ". Установите " + driver + ", " + RETRY;
    return start + "Windows сообщает о неполадке устройства" + code + ". Переустановите " + driver + ", " + RETRY;
}

std::optional<std::uint16_t> hex_id(const fs::path& file) { return parse_usb_id(read_sysfs_line(file)); }

std::vector<fs::path> sorted_entries(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) entries.push_back(entry.path());
    std::sort(entries.begin(), entries.end());
    return entries;
}

// usb-serial drivers put the tty beside the interface's files ("ttyUSB0"), cdc-acm one level
// down ("tty/ttyACM0").
std::string tty_of_interface(const fs::path& interface) {
    for (const fs::path& entry : sorted_entries(interface)) {
        const std::string name = entry.filename().string();
        if (name == "tty") {
            for (const fs::path& tty : sorted_entries(entry)) return "/dev/" + tty.filename().string();
        } else if (name.rfind("tty", 0) == 0) {
            return "/dev/" + name;
        }
    }
    return {};
}

}  // namespace

std::optional<std::string> missing_driver_advice(const DriverFacts& facts) {
    for (const BridgeDevice& device : facts.devices) {
        const UsbBridge* bridge = find_usb_bridge(device.vendor, device.product);
        if (!bridge) continue;
        if (facts.system == DriverSystem::Windows) {
            // A working device has its port, or is the USB parent of one (FTDI's ports are
            // children of its bus driver): only a problem code says that a driver is missing.
            if (device.problem_code != 0) return windows_advice(*bridge, device);
        } else if (device.port.empty()) {
            return linux_advice(*bridge, device, facts.brltty_installed);
        }
    }
    return std::nullopt;
}

std::vector<BridgeDevice> bridge_devices_in_sysfs(const fs::path& usb_devices) {
    std::vector<BridgeDevice> devices;
    for (const fs::path& dir : sorted_entries(usb_devices)) {
        // Interfaces ("1-1:1.0") sit beside their devices here and have no ids of their own.
        const auto vendor = hex_id(dir / "idVendor");
        const auto product = hex_id(dir / "idProduct");
        if (!vendor || !product || !find_usb_bridge(*vendor, *product)) continue;
        BridgeDevice device{*vendor, *product};
        const std::string interface_prefix = dir.filename().string() + ":";
        for (const fs::path& interface : sorted_entries(dir)) {
            if (interface.filename().string().rfind(interface_prefix, 0) != 0) continue;
            std::error_code ec;
            const fs::path driver = fs::read_symlink(interface / "driver", ec);
            if (!ec && device.interface_driver.empty()) device.interface_driver = driver.filename().string();
            if (device.port.empty()) device.port = tty_of_interface(interface);
        }
        devices.push_back(device);
    }
    return devices;
}

std::vector<BridgeDevice> bridge_devices_from_records(const std::vector<UsbDeviceRecord>& records) {
    std::vector<BridgeDevice> devices;
    for (const UsbDeviceRecord& record : records) {
        const auto ids = usb_ids(record.hardware_id);
        if (!ids || !find_usb_bridge(ids->vendor, ids->product)) continue;
        BridgeDevice device{ids->vendor, ids->product};
        device.port = utf8_from_utf16(record.port_name);
        device.problem_code = record.problem_code;
        devices.push_back(device);
    }
    return devices;
}

std::optional<std::string> driver_advice() {
    // A hint only: a system that cannot tell leaves the log alone.
    try {
        return missing_driver_advice(read_driver_facts());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace lumivane::serial
