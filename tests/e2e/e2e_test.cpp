// Driven by clicks, as a user would: start-up release check, module check, installation with
// its dialogs, refusal and backup of a used module, a crashing firmware, a site that rolls
// back, and the password reset.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <fstream>
#include <mutex>

#include "app/app.h"
#include "app/operations.h"
#include "local_site_operations.h"
#include "base/digest.h"
#include "core/layout.h"
#include "core/release.h"
#include "kitgen/kit_builder.h"
#include "qt_support.h"
#include "release-site/site_server.h"
#include "release-site/site_tree.h"
#include "updates/fetch.h"
#include "virtual-module/virtual_module.h"

namespace lumivane::testing {
namespace {

namespace fs = std::filesystem;
namespace vm = virtual_module;

// Built on the first call and then shared by every test. The site in SetUp and the expected flash
// images both come from this one kit, so what the site offers and what the tests compare against
// cannot drift apart.
const kitgen::Kit& release_kit() {
    static const kitgen::Kit kit = kitgen::make_kit({.version = "2.6.3", .app_size = 0x8000});
    return kit;
}

// Builds the flash a module should hold after the release is installed over `flash`. For each
// layout entry, the span from its offset up to the next 4 KiB boundary after its bytes is set to
// 0xFF, and then the file is copied in. Bytes outside those spans keep their old values. For
// example, 0x1234 bytes at 0x1000 end at 0x2234, which rounds up to 0x3000, so 0x2234..0x2FFF ends
// up 0xFF.
Bytes with_release(Bytes flash, const kitgen::Kit& kit) {
    for (const auto& entry : LAYOUT) {
        const Bytes& bytes = kit.file(std::string(entry.file)).bytes;
        const std::uint32_t end = entry.offset + static_cast<std::uint32_t>(bytes.size());
        // (end + 0xFFF) & ~0xFFF rounds up to a multiple of 0x1000. An end that is already aligned
        // stays where it is.
        std::fill(flash.begin() + entry.offset, flash.begin() + ((end + 0xFFF) & ~0xFFFu), 0xFF);
        std::copy(bytes.begin(), bytes.end(), flash.begin() + entry.offset);
    }
    return flash;
}

class EndToEnd : public ::testing::Test {
protected:
    // The order matters. The site files must exist before serve() reads them, and the tree must
    // exist before the server starts, because the handler dereferences it on every request. The
    // data folder is moved into the temporary folder, so backups never touch the real profile.
    void SetUp() override {
        ensure_application();
        kitgen::write_site(release_kit(), folder.path() / "site");
        serve({});
        server = std::make_unique<release_site::SiteServer>(
            LUMIVANE_DEV_SERVER_CERT, LUMIVANE_DEV_SERVER_KEY, [this](const release_site::RequestSeen& request) {
                std::lock_guard lock(tree_mutex);
                return tree->answer(request);
            });
        // Port 0 lets the system pick a free port. start returns the real one, which operations()
        // later passes to the app.
        site_port = server->start("127.0.0.1", 0);
        qputenv("LOCALAPPDATA", QByteArray::fromStdString((folder.path() / "appdata").string()));
    }
    void TearDown() override {
        // An install that is still running would otherwise be torn down under the window. The wait
        // is skipped when a test never opened one.
        if (app) wait_until([this] { return !app->busy(); }, 60000);
        // The window goes first, while the site and the module it talks to still exist. The port
        // variables are then cleared, so the next test lists only its own module.
        root.reset();
        server.reset();
        module.reset();
        qunsetenv("LUMIVANE_RFC2217_PORTS");
        qunsetenv("LUMIVANE_PTY_PORTS");
        qunsetenv("LOCALAPPDATA");
    }

    // The site from now on, with these faults.
    void serve(std::vector<release_site::SiteFault> faults) {
        // Any request answered after this point sees the new faults. The files are read again from
        // the same site folder.
        std::lock_guard lock(tree_mutex);
        tree = std::make_unique<release_site::SiteTree>(folder.path() / "site", std::move(faults));
    }

    // The module on a network port, or with options.pty on a pseudo-terminal that dev builds
    // list among the local ports.
    void start_module(vm::Options options = {}) {
        // A URL under /dev/ is a pseudo-terminal, and anything else is treated as a network port.
        // The app reads the matching variable when it lists ports.
        module = std::make_unique<vm::VirtualModule>(std::move(options));
        qputenv(module->url().rfind("/dev/", 0) == 0 ? "LUMIVANE_PTY_PORTS" : "LUMIVANE_RFC2217_PORTS",
                QByteArray::fromStdString(module->url()));
    }

    Operations operations() const { return operations_with_local_site(site_port); }

    // Both conditions are needed: the app can stop being busy while queued events that update the
    // window have not yet been handled.
    bool idle() const { return !app->busy() && app->pending_events() == 0; }

    // Opens the window, waits for its start-up release check and picks the module's port.
    void open_window() {
        root = std::make_unique<QWidget>();
        // Passing true makes the window fetch the release at start. online_ready() then tells when
        // that fetch is done.
        app = new App(root.get(), operations(), /*check_updates=*/true);
        // On a time-out, the dialogs shown so far are printed to explain it.
        ASSERT_TRUE(wait_until([this] { return app->online_ready() && idle(); }, 30000)) << dialog_texts();
        // The combo entry is the URL followed by a description (see the pseudo-terminal test), so
        // only its start is matched.
        const int index = ui().port_box->findText(QString::fromStdString(module->url()), Qt::MatchStartsWith);
        ASSERT_GE(index, 0);
        ui().port_box->setCurrentIndex(index);
    }

    // Clicks the install button, accepts the confirmation and waits for the end.
    void install() {
        // The answer is queued before the click, so the confirmation dialog the click raises is
        // accepted without a person.
        dialogs.answer(Answer::Ok);
        ui().install_button->click();
        ASSERT_TRUE(wait_until([this] { return idle(); }, 120000));
    }

    const App::Widgets& ui() const { return app->widgets(); }
    std::string dialog_texts() const {
        std::string all;
        // Only used to explain failed assertions.
        for (const auto& dialog : dialogs.seen()) all += dialog.title.toStdString() + ": " + dialog.text.toStdString() + "\n";
        return all;
    }
    std::vector<QString> titles() const {
        std::vector<QString> out;
        for (const auto& dialog : dialogs.seen()) out.push_back(dialog.title);
        return out;
    }
    // Stops the module before reading its flash, so it has to be the last interaction with the
    // module in a test.
    Bytes module_flash() {
        module->stop();
        return module->chip().flash().bytes();
    }
    fs::path backups() const { return folder.path() / "appdata" / "ESP32-Lumivane-Flasher" / "backups"; }
    void write_flash_file(const fs::path& path, const Bytes& flash) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the module opens it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(flash.data()), flash.size());
    }
    // An installed 2.6.2 image gives a flash that is not blank and holds an older release than the
    // site's 2.6.3.
    Bytes used_flash() { return kitgen::installed_flash(kitgen::make_kit({.version = "2.6.2", .app_size = 0x8000})); }

    TempDir folder;
    std::mutex tree_mutex;
    std::unique_ptr<release_site::SiteTree> tree;
    std::unique_ptr<release_site::SiteServer> server;
    std::uint16_t site_port = 0;
    std::unique_ptr<vm::VirtualModule> module;
    DialogWatcher dialogs;
    std::unique_ptr<QWidget> root;
    App* app = nullptr;
};

// A blank module is probed without any dialog, then installed with exactly a confirmation and a
// success dialog, and needs no backup.
TEST_F(EndToEnd, BlankModuleIsCheckedInstalledAndHoldsTheRelease) {
    start_module();
    open_window();
    EXPECT_TRUE(ui().install_button->isEnabled());
    ASSERT_TRUE(app->current_release().has_value());
    EXPECT_EQ(app->current_release()->version, "2.6.3");

    ui().probe_button->click();
    ASSERT_TRUE(wait_until([this] { return idle(); }, 30000));
    EXPECT_TRUE(dialogs.seen().empty());
    EXPECT_TRUE(ui().device_line->text().contains("MAC 24:0A:C4:12:34:56")) << ui().device_line->text().toStdString();

    install();
    EXPECT_EQ(titles(), (std::vector<QString>{"Установка через USB", "Установка завершена"}));
    EXPECT_EQ(ui().state_line->text(), "Запись, запуск и готовность сети подтверждены.");
    EXPECT_FALSE(fs::exists(backups()));
    // 4u << 20 is a blank 4 MiB flash, all 0xFF, with only the release's spans written.
    EXPECT_EQ(module_flash(), with_release(Bytes(4u << 20, 0xFF), release_kit()));
}

#ifndef _WIN32
// The road of most users: a local port. This one, like a Bluetooth serial port or an adapter
// without DTR and RTS, cannot reset the board: the log says which buttons to press, and the
// module's user presses EN once the last bootloader command is done.
TEST_F(EndToEnd, LocalPortWithoutModemLinesInstallsWithTheUsersButtonsAndConfirmsTheBoot) {
    // press_en_after plays the user, who presses EN 500 ms after the last bootloader command.
    start_module({.pty = true, .press_en_after = std::chrono::milliseconds(500)});
    open_window();
    EXPECT_EQ(ui().port_box->currentText().toStdString(), module->url() + " — Виртуальный модуль (псевдотерминал)");
    // A check first, as users do: it leaves the firmware running, and the installation that
    // follows needs the buttons again.
    ui().probe_button->click();
    ASSERT_TRUE(wait_until([this] { return idle(); }, 60000));
    EXPECT_TRUE(dialogs.seen().empty()) << dialog_texts();
    EXPECT_TRUE(ui().device_line->text().contains("MAC 24:0A:C4:12:34:56")) << ui().device_line->text().toStdString();
    // Nothing has been written yet: EN starts the module's own firmware, not a written one.
    const QString checked = ui().log->toPlainText();
    EXPECT_TRUE(checked.contains(q("чтобы он вышел из режима прошивки и запустил прошивку из своей flash.")))
        << checked.toStdString();
    // Before any write, the log must not talk about a written firmware.
    EXPECT_FALSE(checked.contains(q("записанную"))) << checked.toStdString();
    install();
    EXPECT_EQ(titles(), (std::vector<QString>{"Установка через USB", "Установка завершена"})) << dialog_texts();
    EXPECT_EQ(ui().state_line->text(), "Запись, запуск и готовность сети подтверждены.");
    const QString log = ui().log->toPlainText();
    EXPECT_TRUE(log.contains(q("Автоматический вход в режим прошивки (download) через порт " + module->url() + " невозможен")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(q("удерживайте кнопку BOOT, кратко нажмите EN (RST), затем отпустите BOOT.")));
    EXPECT_TRUE(log.contains(q("Нажмите кнопку EN (RST) на модуле, чтобы запустить записанную прошивку.")));
    // Credentials are only captured once the start after writing has been confirmed.
    EXPECT_FALSE(app->credentials().empty());
    EXPECT_EQ(module_flash(), with_release(Bytes(4u << 20, 0xFF), release_kit()));
}
#endif

// Without the replace box ticked, the second dialog is a critical refusal. No backup is made and
// the flash comes back byte for byte.
TEST_F(EndToEnd, UsedModuleWithoutPermissionIsRefusedAndKeepsItsFlash) {
    const Bytes before = used_flash();
    write_flash_file(folder.path() / "used.bin", before);
    start_module({.flash_file = folder.path() / "used.bin"});
    open_window();
    install();
    ASSERT_EQ(titles().size(), 2u);
    EXPECT_EQ(dialogs.seen()[1].icon, QMessageBox::Critical);
    EXPECT_TRUE(dialogs.seen()[1].text.contains("Flash уже содержит данные. Для замены отметьте разрешение перезаписи"))
        << dialogs.seen()[1].text.toStdString();
    EXPECT_FALSE(fs::exists(backups()));
    EXPECT_EQ(module_flash(), before);
}

// With permission, the old image is saved with its record before the install. The final flash
// keeps the old bytes outside the rewritten spans.
TEST_F(EndToEnd, UsedModuleWithPermissionIsBackedUpThenInstalled) {
    const Bytes before = used_flash();
    write_flash_file(folder.path() / "used.bin", before);
    start_module({.flash_file = folder.path() / "used.bin"});
    open_window();
    ui().replace_box->setChecked(true);
    install();
    EXPECT_EQ(titles().back(), "Установка завершена");

    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(backups())) files.push_back(entry.path());
    // The image and its record share a stem, so sorting puts .bin before .json.
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].extension(), ".bin");
    EXPECT_EQ(files[1], fs::path(files[0]).replace_extension(".json"));
    const std::string saved = read_file(files[0]);
    EXPECT_EQ(Bytes(saved.begin(), saved.end()), before);
    // The record must carry the SHA-256 of exactly the flash that was read back.
    EXPECT_NE(read_file(files[1]).find("\"sha256\": \"" + sha256_hex(before) + "\""), std::string::npos);
    EXPECT_EQ(module_flash(), with_release(before, release_kit()));
}

// The write succeeds but the console shows a crash, so the second dialog reports an unconfirmed
// start instead of success.
TEST_F(EndToEnd, CrashingFirmwareIsNotConfirmed) {
    start_module({.console = vm::ConsoleMode::Crash});
    open_window();
    install();
    EXPECT_EQ(titles(), (std::vector<QString>{"Установка через USB", "Запуск не подтверждён"}));
    EXPECT_EQ(ui().state_line->text(), "Прошивка записана, но устройство сообщило об ошибке запуска.");
}

TEST_F(EndToEnd, SiteThatRollsBackAfterADownloadIsRefused) {
    start_module();
    open_window();
    // The fault is switched on only after the start-up check saw 2.6.3. The install's download
    // then meets an older version and is refused before anything is written.
    serve({release_site::parse_fault("rollback")});
    install();
    ASSERT_FALSE(dialogs.seen().empty());
    EXPECT_EQ(dialogs.seen().back().text,
              "Версия сайта старее уже полученной версии. Автоматический откат заблокирован.");
    EXPECT_FALSE(ui().install_button->isEnabled());
    // The flash is still entirely blank.
    EXPECT_EQ(module_flash(), Bytes(4u << 20, 0xFF));
}

TEST_F(EndToEnd, PasswordResetConfirmsTheRestartAndRefillsTheAccessPanel) {
    start_module();
    open_window();
    install();
    ASSERT_EQ(titles().back(), "Установка завершена");
    dialogs.clear();
    dialogs.answer(Answer::Ok);
    ui().password_button->click();
    // The panel is emptied as soon as the click is handled, before the module restarts.
    EXPECT_TRUE(app->credentials().empty());
    ASSERT_TRUE(wait_until([this] { return idle(); }, 90000));
    EXPECT_EQ(titles(), std::vector<QString>{"Сброс паролей"});
    EXPECT_TRUE(ui().state_line->text().startsWith("Запуск после команды подтверждён."));
    EXPECT_FALSE(app->credentials().empty());
    // Refilled credentials are shown masked.
    EXPECT_TRUE(ui().access_text->text().contains("••••••••"));
}

}  // namespace
}  // namespace lumivane::testing
