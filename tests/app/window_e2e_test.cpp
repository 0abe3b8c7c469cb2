// The window on the program's real operations: the release downloaded over TLS from the local
// release site, then a virtual module on loopback checked, installed and sent the
// password-reset command through the real RFC 2217 port and bootloader client.
#include <QComboBox>

#include "app/operations.h"
#include "local_site_operations.h"
#include "kitgen/kit_builder.h"
#include "release-site/site_server.h"
#include "release-site/site_tree.h"
#include "updates/fetch.h"
#include "virtual-module/virtual_module.h"
#include "window_e2e_setup.h"
#include "window_fixture.h"

namespace lumivane::testing {
namespace {

class WindowEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ensure_application();
        kitgen::write_site(kitgen::make_kit({.version = "2.6.3", .app_size = 0x8000}), folder.path() / "site");
        tree = std::make_unique<release_site::SiteTree>(folder.path() / "site", std::vector<release_site::SiteFault>{});
        server = std::make_unique<release_site::SiteServer>(
            LUMIVANE_DEV_SERVER_CERT, LUMIVANE_DEV_SERVER_KEY,
            [this](const release_site::RequestSeen& request) { return tree->answer(request); });
        site_port = server->start("127.0.0.1", 0);
        qputenv("LUMIVANE_RFC2217_PORTS", QByteArray::fromStdString(module.url()));
        qputenv("LOCALAPPDATA", QByteArray::fromStdString((folder.path() / "appdata").string()));
    }
    void TearDown() override {
        server.reset();
        qunsetenv("LUMIVANE_DEV_PORTS_ONLY");
        qunsetenv("LUMIVANE_PTY_PORTS");
        qunsetenv("LUMIVANE_RFC2217_PORTS");
        qunsetenv("LOCALAPPDATA");
    }

    Operations operations() const { return operations_with_local_site(site_port); }

    TempDir folder;
    std::unique_ptr<release_site::SiteTree> tree;
    std::unique_ptr<release_site::SiteServer> server;
    std::uint16_t site_port = 0;
    virtual_module::VirtualModule module{[] {
        virtual_module::Options options;
        options.listen_host = "127.0.0.1";
        options.listen_port = 0;
        return options;
    }()};
    DialogWatcher dialogs;
};

TEST_F(WindowEndToEnd, DownloadsChecksInstallsAndResetsPasswords) {
    EndToEndWindow window(operations());
    App* app = window.app;
    const auto idle = [&window] { return window.idle(); };

    // The release check at start-up, over TLS.
    ASSERT_TRUE(wait_until([&] { return window.release_ready(); }, 30000)) << titles(dialogs.seen()).size();
    EXPECT_TRUE(app->widgets().install_button->isEnabled());
    EXPECT_TRUE(app->widgets().folder_entry->text().startsWith(
        QString::fromStdString((folder.path() / "appdata" / "ESP32-Lumivane-Flasher" / "releases").string())));

    // The network port is listed after the local ones; the user picks it.
    const int index = window.index_of(QString::fromStdString(module.url()));
    ASSERT_GE(index, 0);
    app->widgets().port_box->setCurrentIndex(index);

    app->widgets().probe_button->click();
    ASSERT_TRUE(wait_until(idle, 30000));
    EXPECT_TRUE(dialogs.seen().empty()) << dialogs.seen()[0].text.toStdString();
    EXPECT_TRUE(app->widgets().device_line->text().endsWith("· MAC 24:0A:C4:12:34:56 · flash 4 МБ"))
        << app->widgets().device_line->text().toStdString();
    EXPECT_EQ(app->widgets().state_line->text(), "Модуль совместим. Можно выполнять установку.");
    // The bootloader client's own messages reach the log panel.
    EXPECT_TRUE(log_text(*app).contains("Подключено: ESP32\n")) << log_text(*app).toStdString();

    dialogs.answer(Answer::Ok);
    app->widgets().install_button->click();
    ASSERT_TRUE(wait_until(idle, 90000));
    ASSERT_EQ(titles(dialogs.seen()), (std::vector<QString>{"Установка через USB", "Установка завершена"}))
        << dialogs.seen().back().text.toStdString();
    EXPECT_EQ(app->widgets().state_line->text(), "Запись, запуск и готовность сети подтверждены.");
    ASSERT_FALSE(app->credentials().empty());
    for (const auto& [name, value] : app->credentials()) {
        EXPECT_FALSE(log_text(*app).contains(QString::fromStdString(name + ": " + value)));
    }
    EXPECT_TRUE(app->widgets().access_text->text().contains("••••••••"));

    dialogs.clear();
    dialogs.answer(Answer::Ok);
    app->widgets().password_button->click();
    EXPECT_TRUE(app->credentials().empty());
    ASSERT_TRUE(wait_until(idle, 90000));
    EXPECT_EQ(titles(dialogs.seen()), std::vector<QString>{"Сброс паролей"});
    EXPECT_TRUE(app->widgets().state_line->text().startsWith("Запуск после команды подтверждён."));
    EXPECT_DOUBLE_EQ(app->progress_value(), 100);
    EXPECT_FALSE(app->credentials().empty());
}

// What scripts/demo shows: the chooser offers the demo's virtual modules alone, so that no port
// of this machine (its console on /dev/ttyS0, say) can be chosen and opened.
TEST_F(WindowEndToEnd, DemoOffersOnlyItsVirtualModules) {
    std::vector<QString> expected;
#ifndef _WIN32
    virtual_module::VirtualModule local({.pty = true});
    qputenv("LUMIVANE_PTY_PORTS", QByteArray::fromStdString(local.url()));
    expected.push_back(QString::fromStdString(local.url()) + " — Виртуальный модуль (псевдотерминал)");
#endif
    expected.push_back(QString::fromStdString(module.url()) + " — Сетевой последовательный порт (RFC 2217)");
    qputenv("LUMIVANE_DEV_PORTS_ONLY", "1");

    QWidget root;
    auto* app = new App(&root, operations(), /*check_updates=*/false);
    std::vector<QString> offered;
    for (int i = 0; i < app->widgets().port_box->count(); ++i) offered.push_back(app->widgets().port_box->itemText(i));
    EXPECT_EQ(offered, expected);
    // And so after a refresh, with the module the user would pick chosen by itself when it is alone.
    app->widgets().refresh_button->click();
    EXPECT_EQ(app->widgets().port_box->count(), static_cast<int>(expected.size()));
    if (expected.size() == 1) {
        EXPECT_EQ(app->widgets().port_box->currentText(), expected[0]);
    }
}

}  // namespace
}  // namespace lumivane::testing
