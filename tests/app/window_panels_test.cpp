// The port list, the log panel's ceiling and the access panel.
#include <QClipboard>
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextDocument>

#include "app/failure_text.h"
#include "app/window_texts.h"
#include "serial/port_records.h"
#include "serial/serial_error.h"
#include "base/utf16_text.h"
#include "window_fixture.h"

namespace lumivane::testing {
namespace {

const serial::PortInfo USB0{"/dev/ttyUSB0", "CP2102 USB to UART Bridge Controller"};
const serial::PortInfo USB1{"/dev/ttyUSB1", "USB-Serial CH340"};
const serial::PortInfo NET{"rfc2217://127.0.0.1:4000", serial::NETWORK_PORT_DESCRIPTION};

// One refresh scenario: the ports listed before, the one chosen among them, the ports listed
// after, and what the window must show once the refresh button has been clicked.
struct PortCase {
    const char* name;
    std::vector<serial::PortInfo> before;
    // With an empty `before` this must be -1. Setting -1 leaves the chooser with no current item.
    int chosen_before;  // index into `before`, or -1
    std::vector<serial::PortInfo> after;
    // Empty when the refresh leaves no current item. This happens when several ports remain and
    // none of them is the remembered device.
    QString expected;  // the label chosen after the refresh, or empty
    // True also when nothing was chosen before and nothing is chosen after. Neither the device
    // line nor the permission is then cleared.
    bool same_device;  // the chosen device is the one chosen before: what was checked still holds
};
void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }

class PortChoice : public WindowTest, public ::testing::WithParamInterface<PortCase> {};

// Flow: choose a port, show a checked module and tick the permission, swap the port list, and
// refresh. Then the current label, the fate of the device line and permission, the rebuilt port
// map and the state line are each checked against the case.
TEST_P(PortChoice, FollowsTheRememberedDevice) {
    state->ports = GetParam().before;
    make_app();
    ui().port_box->setCurrentIndex(GetParam().chosen_before);
    // The module on the chosen port was checked and the user allowed replacing its firmware.
    app->emit(events::Device{state->device});
    next_tick();
    const QString checked_device = ui().device_line->text();
    // Without this guard, a same_device case would compare the initial text with itself and prove
    // nothing.
    ASSERT_NE(checked_device, qtext(texts::DEVICE_INITIAL));
    ui().replace_box->setChecked(true);
    // Remembered so that a refresh which still lists ports can be shown to leave the state line
    // alone.
    const QString state_before = ui().state_line->text();
    state->ports = GetParam().after;
    ui().refresh_button->click();

    // Example "ChosenGoneOneOtherLeft": USB0 was chosen and only USB1 remains. USB1 becomes
    // current, but it is another device, so the branch below expects the device line and the
    // permission cleared.
    EXPECT_EQ(ui().port_box->currentText(), GetParam().expected);
    if (GetParam().same_device) {
        EXPECT_EQ(ui().device_line->text(), checked_device);
        EXPECT_TRUE(ui().replace_box->isChecked());
    } else {
        // Another port, or none: nothing the window says about the module or allows for it holds.
        EXPECT_EQ(ui().device_line->text(), qtext(texts::DEVICE_INITIAL));
        EXPECT_FALSE(ui().replace_box->isChecked());
    }
    // The map is rebuilt in the order the ports were listed. Each entry pairs the label (device, "
    // — ", description) with the device name that selected_port hands back.
    ASSERT_EQ(app->port_map().size(), GetParam().after.size());
    for (std::size_t i = 0; i < GetParam().after.size(); ++i) {
        const serial::PortInfo& port = GetParam().after[i];
        EXPECT_EQ(app->port_map()[i].first, port.device + " — " + port.description);
        EXPECT_EQ(app->port_map()[i].second, port.device);
        EXPECT_EQ(ui().port_box->itemText(static_cast<int>(i)), q(app->port_map()[i].first));
    }
    // The no-ports text appears only when the list comes back empty. Otherwise the refresh must
    // not touch the state line.
    if (GetParam().after.empty()) {
        EXPECT_EQ(ui().state_line->text(), qtext(texts::NO_PORTS));
    } else {
        EXPECT_EQ(ui().state_line->text(), state_before);
    }
}

// "ChosenStaysUnderItsNewDescription" matches the chosen port by device path, so its label follows
// the new description. "ChosenGoneSeveralLeft" leaves two other ports and therefore no current
// item. "NoPortAtAll" chose USB0 and ends with nothing.
const PortCase PORT_CASES[] = {
    {"OnlyPortIsChosen", {}, -1, {USB0}, "/dev/ttyUSB0 — CP2102 USB to UART Bridge Controller", false},
    {"TwoPortsNothingChosen", {}, -1, {USB0, USB1}, "", true},
    {"ChosenStaysUnderItsNewDescription", {USB0, USB1}, 1, {USB0, {"/dev/ttyUSB1", "renamed"}},
     "/dev/ttyUSB1 — renamed", true},
    {"ChosenStaysWhenAnotherPortComes", {USB1}, 0, {USB0, USB1}, "/dev/ttyUSB1 — USB-Serial CH340", true},
    {"ChosenGoneOneOtherLeft", {USB0, USB1}, 0, {USB1}, "/dev/ttyUSB1 — USB-Serial CH340", false},
    {"ChosenGoneSeveralLeft", {USB0, USB1}, 0, {USB1, NET}, "", false},
    {"NetworkPortsKeepTheListedOrder", {}, -1, {USB1, USB0, NET}, "", true},
    {"OnlyNetworkPortIsChosenUnderItsRussianDescription", {}, -1, {NET},
     "rfc2217://127.0.0.1:4000 — Сетевой последовательный порт (RFC 2217)", false},
    {"NoPortAtAll", {USB0}, 0, {}, "", false},
};

// Each instance is named after its case, so a failure names the scenario. The names must stay
// letters and digits only.
INSTANTIATE_TEST_SUITE_P(Window, PortChoice, ::testing::ValuesIn(PORT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The user picks another port in the chooser: the module checked on the first one and the
// permission given for it do not carry over; picking the same port again changes nothing.
TEST_F(WindowTest, ChoosingAnotherPortClearsTheCheckedModuleAndThePermission) {
    // With three ports nothing is chosen at start. Index 0 is set and a real check is run through
    // the fake, and settle waits for it to finish.
    state->ports = {USB0, USB1, NET};
    make_app();
    ui().port_box->setCurrentIndex(0);
    ui().probe_button->click();
    settle();
    const QString checked_device = ui().device_line->text();
    // The checked module's line ends with its flash size. This is the proof that the check
    // finished and filled the line.
    ASSERT_TRUE(checked_device.endsWith("flash 4 МБ")) << checked_device.toStdString();
    ui().replace_box->click();
    ASSERT_TRUE(ui().replace_box->isChecked());

    // Setting the index that is already current must keep both the checked module and the
    // permission.
    ui().port_box->setCurrentIndex(0);
    EXPECT_EQ(ui().device_line->text(), checked_device);
    EXPECT_TRUE(ui().replace_box->isChecked());

    // Moves to NET, then USB1, then to no port. Each move must clear both. The box is ticked again
    // after each move so the next move has a permission to clear, and the loop ends with it
    // ticked.
    for (int index : {2, 1, -1}) {
        SCOPED_TRACE(index);
        ui().port_box->setCurrentIndex(index);
        EXPECT_EQ(ui().device_line->text(), qtext(texts::DEVICE_INITIAL));
        EXPECT_FALSE(ui().replace_box->isChecked());
        ui().replace_box->click();
    }
    // An installation on the newly chosen port goes without the permission given for the first.
    ui().port_box->setCurrentIndex(1);
    download_release();
    // Answers the installation question in advance, so the click below does not wait on a dialog.
    dialogs.answer(Answer::Ok);
    ui().install_button->click();
    settle();
    // Exactly one install reaches the fake, on USB1's device, with replace false.
    ASSERT_EQ(state->installs.size(), 1u);
    EXPECT_EQ(state->installs[0].port, "/dev/ttyUSB1");
    EXPECT_FALSE(state->installs[0].replace);
}

// Two ports are listed and none is chosen, so selected_port returns nothing. It shows the one
// critical dialog asking for a port.
TEST_F(WindowTest, SelectedPortIsTheDeviceNameOrADialog) {
    state->ports = {USB0, NET};
    make_app();
    EXPECT_FALSE(app->selected_port());
    ASSERT_EQ(dialogs.seen().size(), 1u);
    EXPECT_EQ(dialogs.seen()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(dialogs.seen()[0].title, "Выберите порт");
    EXPECT_EQ(dialogs.seen()[0].text, "Выберите COM-порт подключённого модуля.");
    // Once a port is chosen, the device name comes back and no further dialog is shown.
    ui().port_box->setCurrentIndex(1);
    EXPECT_EQ(app->selected_port(), "rfc2217://127.0.0.1:4000");
    EXPECT_EQ(dialogs.seen().size(), 1u);
}

// Windows names its ports in the user's language, in UTF-16: each label reaches the chooser
// readable, and choosing it selects its device.
TEST_F(WindowTest, WindowsPortNamesSurviveTheChooserRoundTrip) {
    // Expected labels show how a record is turned into text. A trailing " (COMn)" is cut from the
    // first text. The second text is used when the first is empty. With both empty, the CH340 id
    // gives a Russian adapter name. A character outside the basic plane survives.
    const struct {
        serial::PortRecord record;
        QString label;
    } cases[] = {
        {{u"COM3", u"Устройство с последовательным интерфейсом USB (COM3)", u"", u"USB\\VID_1A86&PID_55D4"},
         QString::fromUtf16(u"COM3 — Устройство с последовательным интерфейсом USB")},
        {{u"COM10", u"Silicon Labs CP210x USB to UART Bridge (COM10)", u"", u"USB\\VID_10C4&PID_EA60"},
         QString::fromUtf16(u"COM10 — Silicon Labs CP210x USB to UART Bridge")},
        {{u"COM4", u"", u"Стандартный последовательный порт", u"ACPI\\PNP0501"},
         QString::fromUtf16(u"COM4 — Стандартный последовательный порт")},
        {{u"COM5", u"", u"", u"USB\\VID_1A86&PID_7523"}, QString::fromUtf16(u"COM5 — Адаптер USB-UART CH340 (VID_1A86&PID_7523)")},
        {{u"COM6", u"Порт \U0001F50C (COM6)", u"", u""}, QString::fromUtf16(u"COM6 — Порт \U0001F50C")},
    };
    std::vector<serial::PortRecord> records;
    for (const auto& c : cases) records.push_back(c.record);
    // The records go through the same conversion the port layer uses, with an empty second
    // argument.
    state->ports = serial::ports_from_records(records, {});
    make_app();
    ASSERT_EQ(ui().port_box->count(), static_cast<int>(std::size(cases)));
    for (int i = 0; i < ui().port_box->count(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(ui().port_box->itemText(i).toStdString());
        EXPECT_EQ(ui().port_box->itemText(i), c.label);
        ui().port_box->setCurrentIndex(i);
        // The selected port is the record's UTF-16 port name as UTF-8, so "COM10" comes back as
        // "COM10".
        EXPECT_EQ(app->selected_port(), utf8_from_utf16(c.record.port_name));
        // The choice outlives a refresh as well.
        ui().refresh_button->click();
        EXPECT_EQ(ui().port_box->currentText(), c.label);
        EXPECT_EQ(app->selected_port(), utf8_from_utf16(c.record.port_name));
    }
    // Every selected_port call above had a choice, so no "choose a port" dialog may have appeared.
    EXPECT_TRUE(dialogs.seen().empty());
}

// The fake's driver advice stands for a missing adapter driver. Each listing that finds no port
// asks for it again and logs it again.
TEST_F(WindowTest, MissingDriverLineJoinsTheLogAtEachRefresh) {
    const std::string advice =
        "Модуль с адаптером USB-UART CH340 (1a86:7523) подключён, но драйвер для него не установлен.";
    state->ports = {};
    state->driver_advice = advice;
    make_app();
    EXPECT_EQ(log_text(*app), QString::fromStdString(advice + "\n"));
    // The state line keeps its own no-port text.
    EXPECT_EQ(ui().state_line->text(), qtext(texts::NO_PORTS));
    ui().refresh_button->click();
    EXPECT_EQ(log_text(*app), QString::fromStdString(advice + "\n" + advice + "\n"));
    // One call at start-up and one for the refresh.
    EXPECT_EQ(state->advice_calls, 2);

    // Once the driver is there, the port is listed and the log stays as it was.
    state->driver_advice.reset();
    state->ports = {USB0};
    ui().refresh_button->click();
    EXPECT_EQ(log_text(*app), QString::fromStdString(advice + "\n" + advice + "\n"));
}

// A listing that fails leaves the window usable with an empty list and one log line: the
// program's own failure in its words, anything else as an unexpected failure with its words
// as the detail, never a bare English description.
TEST_F(WindowTest, ListingFailuresAreLoggedInTheUsersWords) {
    struct Case {
        const char* name;
        std::function<std::vector<serial::PortInfo>()> list;
        std::string logged;
    };
    // One case per branch of failure handling. The port layer's error gives its own message and
    // detail. Any other std exception gives UNEXPECTED_FAILURE, with what() as the detail.
    const Case cases[] = {
        {"the port layer's own failure",
         []() -> std::vector<serial::PortInfo> {
             throw serial::SerialError(serial::SerialFailureKind::Io, "Не удалось прочитать список портов.",
                                       "/sys/class/tty: отказано в доступе");
         },
         "ОШИБКА: Не удалось прочитать список портов.\nПодробности: /sys/class/tty: отказано в доступе"},
        {"a foreign failure",
         []() -> std::vector<serial::PortInfo> { throw std::length_error("basic_string::_M_create"); },
         std::string("ОШИБКА: ") + std::string(UNEXPECTED_FAILURE) + "\nПодробности: basic_string::_M_create"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The App is built by hand instead of make_app, so this case's list_ports replaces the
        // fake's. A fresh root gives each App an empty log.
        Operations operations = fake_operations(state);
        operations.list_ports = c.list;
        root = std::make_unique<QWidget>();
        app = new App(root.get(), operations, false);
        EXPECT_EQ(log_text(*app), QString::fromStdString(c.logged + "\n"));
        EXPECT_EQ(ui().port_box->count(), 0);
        EXPECT_EQ(ui().state_line->text(), qtext(texts::NO_PORTS));
        // The refresh button stays usable so the listing can be tried again.
        EXPECT_TRUE(ui().refresh_button->isEnabled());
    }
}

// A log that ends in "\n" ends with an empty block. Three complete lines therefore count four
// blocks.
QString first_line(const App& app) { return app.widgets().log->document()->firstBlock().text(); }
int line_count(const App& app) { return app.widgets().log->document()->blockCount(); }

TEST_F(WindowTest, LogDropsTheOldest999LinesAtTheCeiling) {
    make_app();
    // 4999 lines make 5000 blocks with the empty last one. That is still at the ceiling, so
    // nothing is dropped yet.
    for (int i = 1; i <= 4999; ++i) app->append_log(QString("line %1\n").arg(i));
    EXPECT_EQ(line_count(*app), 5000);
    EXPECT_EQ(first_line(*app), "line 1");
    app->append_log("line 5000\n");
    EXPECT_EQ(line_count(*app), 4002);  // 4001 complete lines and the empty one
    EXPECT_EQ(first_line(*app), "line 1000");
    EXPECT_TRUE(log_text(*app).endsWith("line 5000\n"));
}

TEST_F(WindowTest, OneLargeAppendTrimsOnlyOnce) {
    make_app();
    QString many;
    for (int i = 1; i <= 6000; ++i) many += QString("l%1\n").arg(i);
    app->append_log(many);
    // 6000 lines make 6001 blocks, but one append trims once. 6001 - 999 = 5002 blocks remain,
    // which is still above the ceiling.
    EXPECT_EQ(line_count(*app), 6001 - 999);
    EXPECT_EQ(first_line(*app), "l1000");
    // "tail" has no newline, so it fills the empty last block and the count stays 5002. The next
    // trim leaves 4003 blocks starting at "l1999".
    app->append_log("tail");  // still above the ceiling: trims again
    EXPECT_EQ(line_count(*app), 6001 - 999 - 999);
    EXPECT_EQ(first_line(*app), "l1999");
}

TEST_F(WindowTest, PasswordsAreMaskedExceptTheId) {
    make_app();
    app->emit(events::Credentials{Credentials{{"ID", "ESP32000ab12"}, {"AP", "apsecret"}, {"Web", "w"}}});
    // Credentials reach the panel through the window's event handling, so the test waits for them.
    ASSERT_TRUE(wait_until([this] { return !app->credentials().empty(); }));
    // Every value but the ID shows as eight bullets, whatever its length; the one-letter "w" is
    // masked the same way.
    EXPECT_EQ(ui().access_text->text(), "ID: ESP32000ab12   AP: ••••••••   Web: ••••••••");
    ui().show_box->click();
    EXPECT_EQ(ui().access_text->text(), "ID: ESP32000ab12   AP: apsecret   Web: w");
    ui().show_box->click();
    EXPECT_EQ(ui().access_text->text(), "ID: ESP32000ab12   AP: ••••••••   Web: ••••••••");
    // The secret shown in clear above never reaches the log.
    EXPECT_FALSE(log_text(*app).contains("apsecret"));
}

TEST_F(WindowTest, CopyPutsTheValuesInClear) {
    make_app();
    app->copy_secrets();  // nothing held: nothing happens
    EXPECT_TRUE(dialogs.seen().empty());
    app->emit(events::Credentials{Credentials{{"ID", "ESP32000ab12"}, {"AP", "apsecret"}, {"Web", "w"}}});
    ASSERT_TRUE(wait_until([this] { return ui().copy_button->isEnabled(); }));
    ui().copy_button->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "ID: ESP32000ab12\nAP: apsecret\nWeb: w");
    ASSERT_EQ(dialogs.seen().size(), 1u);
    EXPECT_EQ(dialogs.seen()[0].icon, QMessageBox::Information);
    EXPECT_EQ(dialogs.seen()[0].title, "Доступы скопированы");
    EXPECT_EQ(dialogs.seen()[0].text,
              "Пароли помещены в буфер обмена. Сохраните их в менеджере паролей. История буфера "
              "Windows может сохранять их.");
    // Empty credentials disable copying again and bring back the default help text.
    app->emit(events::Credentials{Credentials{}});
    ASSERT_TRUE(wait_until([this] { return !ui().copy_button->isEnabled(); }));
    EXPECT_EQ(ui().access_text->text(), qtext(texts::DEFAULT_ACCESS_HELP));
}

}  // namespace
}  // namespace lumivane::testing
