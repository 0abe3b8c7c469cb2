// The plain parts of the port layer, the same on every system: Windows' UTF-16 texts, the
// Windows port list made of SetupAPI's records, the bridge table, and the missing-driver
// decision over sysfs folders and recorded SetupAPI devices.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>

#include "serial/driver_advice.h"
#include "serial/port_failures.h"
#include "serial/port_records.h"
#include "serial/usb_bridges.h"
#include "base/utf16_text.h"
#include "support/temp_dir.h"

namespace lumivane::serial {
namespace {

namespace fs = std::filesystem;

// Each case's UTF-16 text must come out as the given UTF-8 bytes. The surrogate pair for U+1F50C
// becomes one four-byte sequence, F0 9F 94 8C. A lone high surrogate in mid-text, or a lone low
// one at the end, each becomes the three bytes EF BF BD (U+FFFD), and the characters around it are
// kept.
TEST(Utf16Text, ConvertsWhateverWindowsHandsOver) {
    const struct {
        const char* name;
        std::u16string utf16;
        std::string utf8;
    } cases[] = {
        {"ASCII", u"COM3", "COM3"},
        {"Cyrillic", u"Устройство с последовательным интерфейсом USB", "Устройство с последовательным интерфейсом USB"},
        {"a pair of surrogates", u"порт \U0001F50C", "порт \xF0\x9F\x94\x8C"},
        {"a lone high surrogate", std::u16string(u"a") + char16_t(0xD83D) + u"b", "a\xEF\xBF\xBD" "b"},
        {"a lone low surrogate at the end", std::u16string(u"a") + char16_t(0xDC0C), "a\xEF\xBF\xBD"},
        {"empty", u"", ""},
    };
    for (const auto& c : cases) {
        // The trace names the case, so a failed EXPECT_EQ says which input broke.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8_from_utf16(c.utf16), c.utf8);
    }
}

// usb_ids reads the vendor and product only from a VID_xxxx&PID_xxxx pair with four hex digits
// each. The prefixes match in any case ("usb\\vid_") and also after a bus other than USB
// (FTDIBUS\\COMPORT&). An id with no VID, a three-digit PID ("EA6") or a non-hex digit ("10G4")
// gives nullopt.
TEST(UsbIds, ReadFromHardwareIds) {
    const struct {
        std::u16string id;
        std::optional<UsbIds> ids;
    } cases[] = {
        {u"USB\\VID_10C4&PID_EA60&REV_0100", UsbIds{0x10C4, 0xEA60}},
        {u"usb\\vid_1a86&pid_55d4", UsbIds{0x1A86, 0x55D4}},
        {u"FTDIBUS\\COMPORT&VID_0403&PID_6001", UsbIds{0x0403, 0x6001}},
        {u"ACPI\\PNP0501", std::nullopt},
        {u"USB\\VID_10C4&PID_EA6", std::nullopt},
        {u"USB\\VID_10G4&PID_EA60", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(utf8_from_utf16(c.id));
        EXPECT_EQ(usb_ids(c.id), c.ids);
    }
}

// find_usb_bridge must match vendor and product together. 10C4:EA61 differs from a listed pair
// only in the product and still finds nothing.
TEST(UsbBridges, TheBridgesOfEsp32Boards) {
    const struct {
        std::uint16_t vendor, product;
        const char* name;
        const char* module;
        const char* driver_word;
    } cases[] = {
        {0x10C4, 0xEA60, "CP210x", "cp210x", "CP210x"},   {0x10C4, 0xEA70, "CP2105", "cp210x", "CP210x"},
        {0x1A86, 0x7523, "CH340", "ch341", "CH341SER"},   {0x1A86, 0x5523, "CH341", "ch341", "CH341SER"},
        {0x1A86, 0x55D4, "CH9102", "cdc_acm", "CH343SER"}, {0x1A86, 0x55D3, "CH343", "cdc_acm", "CH343SER"},
        {0x0403, 0x6001, "FT232R", "ftdi_sio", "FTDI"},   {0x0403, 0x6010, "FT2232", "ftdi_sio", "FTDI"},
        {0x0403, 0x6014, "FT232H", "ftdi_sio", "FTDI"},   {0x0403, 0x6015, "FT231X", "ftdi_sio", "FTDI"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const UsbBridge* bridge = find_usb_bridge(c.vendor, c.product);
        ASSERT_NE(bridge, nullptr);
        EXPECT_EQ(bridge->name, c.name);
        EXPECT_EQ(bridge->linux_module, c.module);
        // Only a word inside windows_driver is checked, so the rest of that text may change
        // without breaking this test.
        EXPECT_NE(bridge->windows_driver.find(c.driver_word), std::string_view::npos);
    }
    EXPECT_EQ(find_usb_bridge(0x0BDA, 0x8153), nullptr);
    EXPECT_EQ(find_usb_bridge(0x10C4, 0xEA61), nullptr);
    // The ids as the system shows them: lsusb's spelling on Linux, the device manager's on Windows.
    EXPECT_EQ(usb_port_description(0x10C4, 0xEA60, DriverSystem::Linux), "Адаптер USB-UART CP210x (10c4:ea60)");
    EXPECT_EQ(usb_port_description(0x1A86, 0x7523, DriverSystem::Windows),
              "Адаптер USB-UART CH340 (VID_1A86&PID_7523)");
    // A pair missing from the bridge table gets the generic USB serial wording with its ids,
    // without parentheses, in each system's spelling.
    EXPECT_EQ(usb_port_description(0x0BDA, 0x8153, DriverSystem::Linux), "Последовательный порт USB 0bda:8153");
    EXPECT_EQ(usb_port_description(0x0BDA, 0x8153, DriverSystem::Windows),
              "Последовательный порт USB VID_0BDA&PID_8153");
}

TEST(WindowsPortRecords, BecomeThePortList) {
    // Fields as the expected list shows them: port name, friendly name, a second description,
    // hardware id. The LPT1 record and the record with no port name must not reach the list, and
    // "com4" must come out upper-cased.
    const std::vector<PortRecord> records = {
        {u"COM3", u"Silicon Labs CP210x USB to UART Bridge (COM3)", u"CP210x", u"USB\\VID_10C4&PID_EA60&REV_0100"},
        {u"COM10", u"Устройство с последовательным интерфейсом USB (COM10)", u"", u"USB\\VID_1A86&PID_55D4"},
        {u"LPT1", u"Порт принтера (LPT1)", u"", u"ACPI\\PNP0400"},
        {u"com4", u"", u"USB-SERIAL CH340", u"USB\\VID_1A86&PID_7523"},
        {u"COM5", u"", u"", u"USB\\VID_10C4&PID_EA60"},
        {u"COM6", u"", u"", u""},
        {u"COM7", u"Bluetooth (COM7)   ", u"", u"BTHENUM\\{00001101}"},
        {u"", u"A device without a port", u"", u""},
    };
    // SERIALCOMM adds only ports the records lack. COM3 is not listed twice, LPT1 is not added,
    // and COM12, named by two device paths, appears once with the first path.
    const std::vector<SerialCommEntry> serialcomm = {
        {u"\\Device\\Silabser0", u"COM3"},
        {u"\\Device\\Serial11", u"COM12"},
        {u"\\Device\\VCP0", u"COM12"},
        {u"\\Device\\Parallel0", u"LPT1"},
    };
    // The friendly name loses its trailing " (COMn)", even with spaces after it (COM7). Without a
    // friendly name the second description is used (COM4). Without either, the hardware id's
    // bridge description is used (COM5). With nothing, the bare generic text is used (COM6).
    const std::vector<PortInfo> expected = {
        {"COM3", "Silicon Labs CP210x USB to UART Bridge"},
        {"COM10", "Устройство с последовательным интерфейсом USB"},
        {"COM4", "USB-SERIAL CH340"},
        {"COM5", "Адаптер USB-UART CP210x (VID_10C4&PID_EA60)"},
        {"COM6", "Последовательный порт"},
        {"COM7", "Bluetooth"},
        {"COM12", "Последовательный порт (\\Device\\Serial11)"},
    };
    // Order is kept, not sorted: records in their own order (COM10 before COM4), then SERIALCOMM's
    // extras.
    EXPECT_EQ(ports_from_records(records, serialcomm), expected);
}

// --- The port's failures in the user's words --------------------------------------------

// Windows needs the adapter's driver; Linux has them all in its kernel, and there a port that
// vanishes is brltty's doing.
TEST(PortFailures, AMissingLocalPortIsExplainedInTheSystemsTerms) {
    // The sentence depends on the system the test is built for. The third argument comes back
    // unchanged as the detail.
    const SerialError e = port_failure(SerialError::Kind::Missing, "PORT", "открытие");
#ifdef _WIN32
    EXPECT_EQ(e.sentence(),
              "Порт PORT не найден. Проверьте, что модуль подключён кабелем USB с передачей данных и что установлен "
              "драйвер адаптера USB-UART на плате: CP210x, CH340/CH9102 (у CH9102 свой драйвер) или FTDI. Затем нажмите "
              "«Обновить», выберите порт и повторите.");
#else
    EXPECT_EQ(e.sentence(),
              "Порт PORT не найден. Проверьте, что модуль подключён кабелем USB с передачей данных, а не только для "
              "зарядки. Если порт появляется и через секунду пропадает, его забирает служба brltty: удалите её командой "
              "«sudo apt remove brltty». Затем нажмите «Обновить», выберите порт и повторите.");
#endif
    EXPECT_EQ(e.detail(), "открытие");
}

TEST(PortFailures, NetworkPortsSayWhatToMakeSureOf) {
    const std::string device = "rfc2217://127.0.0.1:4000";
    EXPECT_EQ(port_failure(SerialError::Kind::Missing, device, "").sentence(),
              "Сетевой порт " + device + " недоступен: по этому адресу никто не отвечает. Проверьте адрес порта и "
              "убедитесь, что сервер запущен, затем повторите.");
    EXPECT_EQ(port_failure(SerialError::Kind::Closed, device, "").sentence(),
              "Связь с сетевым портом " + device + " прервалась. Проверьте сеть и убедитесь, что сервер порта работает, "
              "затем повторите.");
}

// --- The missing-driver decision ---------------------------------------------------------

// A sysfs folder of USB devices, as /sys/bus/usb/devices shows them.
class SysfsTree {
public:
    // The root and its parents are created, so each case can use a fresh numbered subfolder.
    explicit SysfsTree(const fs::path& root) : root_(root) { fs::create_directories(root_); }

    // A device with one interface; `tty` as the interface shows it ("ttyUSB0" or
    // "tty/ttyACM0"), `driver` the one bound to the interface.
    SysfsTree& device(const std::string& name, const std::string& vendor, const std::string& product,
                      const std::string& driver = "", const std::string& tty = "") {
        // The device folder holds idVendor and idProduct, each with the trailing newline sysfs
        // files have.
        const fs::path dir = root_ / name;
        fs::create_directories(dir);
        write(dir / "idVendor", vendor + "\n");
        write(dir / "idProduct", product + "\n");
        const fs::path interface = dir / (name + ":1.0");
        fs::create_directories(interface);
        write(interface / "bInterfaceNumber", "00\n");
        // The link is relative and its target does not exist under the temp folder. The driver
        // names expected at 352 must therefore come from the link's last path element.
        if (!driver.empty()) fs::create_directory_symlink("../../../../bus/usb/drivers/" + driver, interface / "driver");
        // The tty may sit directly in the interface ("ttyUSB0") or one level down ("tty/ttyACM0").
        // The test at 342 expects /dev/<name> for both.
        if (!tty.empty()) fs::create_directories(interface / tty);
        // The interface is listed beside the device, as in sysfs.
        fs::create_directories(root_ / (name + ":1.0"));
        // Returning *this lets devices be chained, as at 345.
        return *this;
    }

private:
    static void write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }
    fs::path root_;
};

// The decision's line holds every expected piece, on one line; no expected piece: no line.
void expect_advice(const DriverFacts& facts, const std::vector<std::string>& expected) {
    const auto line = missing_driver_advice(facts);
    if (expected.empty()) {
        // The streamed text is evaluated only when the expectation fails, that is when line holds
        // a value.
        EXPECT_FALSE(line) << *line;
        return;
    }
    ASSERT_TRUE(line);
    // rfind with position 0 tests whether the line starts with the prefix.
    EXPECT_EQ(line->rfind("Модуль с адаптером USB-UART ", 0), 0u) << *line;
    for (const std::string& piece : expected) EXPECT_NE(line->find(piece), std::string::npos) << *line;
    // Advice must be a single line.
    EXPECT_EQ(line->find('\n'), std::string::npos) << "one line";
}

// plug fills the case's sysfs folder, and brltty_installed is passed through to DriverFacts.
struct LinuxCase {
    const char* name;
    std::function<void(SysfsTree&)> plug;
    bool brltty_installed;
    std::vector<std::string> expected;  // pieces of the line; empty: no line
};

TEST(MissingDriver, LinuxFromSysfs) {
    testing::TempDir folder;
    // Cases that cannot create the driver links are skipped rather than failed.
    if (!testing::symbolic_links_work(folder.path())) GTEST_SKIP() << "the sysfs fixtures need symbolic links";
    // Advice appears only for a known bridge with no tty, which is either unbound or bound to
    // usbfs. A bridge with its port gets none, even where brltty is installed. An installed brltty
    // changes the advice for the CP210x, CH340 and FT232R but not for the CP2105.
    const LinuxCase cases[] = {
        {"nothing plugged in", [](SysfsTree&) {}, false, {}},
        {"CP210x with its port", [](SysfsTree& t) { t.device("1-1", "10c4", "ea60", "cp210x", "ttyUSB0"); }, false, {}},
        {"CH9102 with its port through cdc_acm",
         [](SysfsTree& t) { t.device("1-2", "1a86", "55d4", "cdc_acm", "tty/ttyACM0"); }, true, {}},
        {"CP210x without a driver", [](SysfsTree& t) { t.device("1-1", "10c4", "ea60"); }, false,
         {"CP210x (10c4:ea60)", "драйвер cp210x не загружен", "«sudo modprobe cp210x»"}},
        {"FTDI without a driver", [](SysfsTree& t) { t.device("3-4", "0403", "6015"); }, false,
         {"FT231X (0403:6015)", "«sudo modprobe ftdi_sio»"}},
        {"CH340 taken by brltty", [](SysfsTree& t) { t.device("1-1", "1a86", "7523", "usbfs"); }, false,
         {"CH340 (1a86:7523)", "brltty", "«sudo apt remove brltty»"}},
        {"CH340 without a driver where brltty is installed", [](SysfsTree& t) { t.device("1-1", "1a86", "7523"); },
         true, {"CH340", "«sudo apt remove brltty»"}},
        // brltty claims the CP210x and the FT232R as well as the CH340.
        {"CP210x without a driver where brltty is installed", [](SysfsTree& t) { t.device("1-1", "10c4", "ea60"); },
         true, {"CP210x (10c4:ea60)", "адаптер забирает служба brltty", "«sudo apt remove brltty»"}},
        {"FT232R taken where brltty is installed", [](SysfsTree& t) { t.device("1-3", "0403", "6001", "usbfs"); }, true,
         {"FT232R (0403:6001)", "адаптер забирает служба brltty", "«sudo apt remove brltty»"}},
        {"CP2105, which brltty leaves alone, without a driver where brltty is installed",
         [](SysfsTree& t) { t.device("1-1", "10c4", "ea70"); }, true, {"CP2105 (10c4:ea70)", "«sudo modprobe cp210x»"}},
        {"CP210x taken by a program", [](SysfsTree& t) { t.device("1-1", "10c4", "ea60", "usbfs"); }, false,
         {"CP210x", "занял драйвер usbfs"}},
        {"an unknown USB device without a driver", [](SysfsTree& t) { t.device("2-1", "0bda", "8153"); }, false, {}},
        {"one bridge with its port, another without",
         [](SysfsTree& t) {
             // With two bridges, only the one without a port is named at 326; the working CP210x
             // adds nothing.
             t.device("1-1", "10c4", "ea60", "cp210x", "ttyUSB0");
             t.device("1-2", "1a86", "55d3");
         },
         false, {"CH343 (1a86:55d3)", "«sudo modprobe cdc_acm»"}},
    };
    int index = 0;
    for (const LinuxCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own numbered subfolder of one TempDir, so devices from earlier cases
        // cannot leak into later ones.
        const fs::path root = folder.path() / std::to_string(index++);
        SysfsTree tree(root);
        c.plug(tree);
        DriverFacts facts;
        facts.system = DriverSystem::Linux;
        // Only this folder is read, so the real /sys of the machine plays no part.
        facts.devices = bridge_devices_in_sysfs(root);
        facts.brltty_installed = c.brltty_installed;
        expect_advice(facts, c.expected);
    }
}

TEST(MissingDriver, LinuxReadsTheTtyAndTheDriverOfEachBridge) {
    testing::TempDir folder;
    if (!testing::symbolic_links_work(folder.path())) GTEST_SKIP() << "the sysfs fixtures need symbolic links";
    SysfsTree(folder.path())
        .device("1-1", "10c4", "ea60", "cp210x", "ttyUSB0")
        .device("1-2", "1a86", "55d4", "cdc_acm", "tty/ttyACM1")
        .device("2-1", "0bda", "8153", "r8152");
    // The 0bda:8153 device is bound to a driver but is not in the bridge table, so only two
    // devices come back.
    const auto devices = bridge_devices_in_sysfs(folder.path());
    ASSERT_EQ(devices.size(), 2u);
    // The test relies on 1-1 coming before 1-2 in the result.
    EXPECT_EQ(devices[0].port, "/dev/ttyUSB0");
    EXPECT_EQ(devices[0].interface_driver, "cp210x");
    EXPECT_EQ(devices[1].port, "/dev/ttyACM1");
    EXPECT_EQ(devices[1].interface_driver, "cdc_acm");
    // A root that does not exist yields an empty list instead of an exception.
    EXPECT_TRUE(bridge_devices_in_sysfs(folder.path() / "absent").empty());
}

// Each record holds a hardware id, a port name and a problem code. Code 0 with a port, or 0 alone,
// gives no advice in these cases.
struct WindowsCase {
    const char* name;
    std::vector<UsbDeviceRecord> records;
    std::vector<std::string> expected;
};

TEST(MissingDriver, WindowsFromSetupApiRecords) {
    // An FTDI device whose port is a child has no port of its own yet gets no advice, because its
    // code is 0. Codes 28 and 1 name the missing driver package, and code 10 asks for a reinstall.
    // An unknown device with code 28 stays silent.
    const WindowsCase cases[] = {
        {"nothing plugged in", {}, {}},
        {"CP210x with its port", {{u"USB\\VID_10C4&PID_EA60&REV_0100", u"COM3", 0}}, {}},
        {"FTDI's USB device, whose port is a child", {{u"USB\\VID_0403&PID_6001&REV_0600", u"", 0}}, {}},
        {"CH340 without a driver",
         {{u"USB\\VID_1A86&PID_7523&REV_0264", u"", 28}},
         {"CH340 (VID_1A86&PID_7523)", "драйвер для него не установлен", "код неполадки 28", "CH341SER"}},
        {"CH9102 never configured", {{u"usb\\vid_1a86&pid_55d4", u"", 1}}, {"CH9102", "код неполадки 1", "CH343SER"}},
        {"CP210x that cannot start",
         {{u"USB\\VID_10C4&PID_EA60", u"COM3", 10}},
         {"CP210x", "Windows сообщает о неполадке устройства", "код неполадки 10", "Переустановите драйвер Silicon Labs"}},
        {"an unknown device without a driver", {{u"USB\\VID_0BDA&PID_8153", u"", 28}}, {}},
        {"a working bridge and one without a driver",
         {{u"USB\\VID_10C4&PID_EA60", u"COM3", 0}, {u"USB\\VID_0403&PID_6015", u"", 28}},
         {"FT231X (VID_0403&PID_6015)", "драйвер FTDI VCP"}},
    };
    for (const WindowsCase& c : cases) {
        SCOPED_TRACE(c.name);
        DriverFacts facts;
        facts.system = DriverSystem::Windows;
        // Records go through bridge_devices_from_records first, so unknown hardware ids are
        // dropped before the decision.
        facts.devices = bridge_devices_from_records(c.records);
        expect_advice(facts, c.expected);
    }
}

// A device switched off in the device manager has its driver: it is to be switched on again.
TEST(MissingDriver, WindowsDeviceSwitchedOffIsToBeSwitchedOn) {
    // Code 22 gets a whole fixed sentence, compared exactly rather than by pieces.
    DriverFacts facts;
    facts.system = DriverSystem::Windows;
    facts.devices = bridge_devices_from_records({{u"USB\\VID_10C4&PID_EA60&REV_0100", u"", 22}});
    EXPECT_EQ(missing_driver_advice(facts),
              "Модуль с адаптером USB-UART CP210x (VID_10C4&PID_EA60) подключён, но устройство отключено (код неполадки "
              "22 в диспетчере устройств). Включите его: в диспетчере устройств щёлкните по нему правой кнопкой мыши и "
              "выберите «Включить устройство», затем нажмите «Обновить».");
}

}  // namespace
}  // namespace lumivane::serial
