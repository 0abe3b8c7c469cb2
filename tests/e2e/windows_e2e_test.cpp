// The install task's road as Windows code under Wine, without the window: the latest release
// fetched over HTTPS through WinHTTP from the local release site (a Linux program beside
// Wine, see with_release_sites.sh), installed through the virtual module over RFC 2217, the
// start confirmed and the credentials captured; a used module's backup in the user's data
// folder, whose path holds Cyrillic letters; and what the user reads when the site cannot be
// reached, when the kit arrives damaged and when the module has Secure Boot.
#include <gtest/gtest.h>

#include "support/closed_port_win.h"  // winsock2.h before anything brings windows.h

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>

#include "base/digest.h"
#include "base/errors.h"
#include "core/install.h"
#include "base/path_text.h"
#include "kitgen/kit_builder.h"
#include "support/event_log.h"
#include "updates/fetch.h"
#include "virtual-module/virtual_module.h"

namespace lumivane {
namespace {

namespace fs = std::filesystem;
namespace vm = virtual_module;
using testing::EventLog;

const std::string NETWORK =
    "Не удалось получить обновление по HTTPS. Проверьте интернет, прокси, дату Windows и доступ к сайту. "
    "Старая версия автоматически не устанавливается.";
const std::string DAMAGED = "Не совпала SHA-256 файла firmware.bin. Прошивка отменена.";
const std::string SECURED = "Защищённый модуль: запись заблокирована.";

std::optional<fs::path> path_variable(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    if (!value || !*value) return std::nullopt;
    return fs::path(value);
}

// The data folder as the window finds it: under LOCALAPPDATA, read as the system keeps it.
fs::path data_folder() {
    const auto local = path_variable(L"LOCALAPPDATA");
    return local.value_or(fs::path()) / "ESP32-Lumivane-Flasher";
}

std::set<fs::path> entries(const fs::path& folder) {
    std::set<fs::path> found;
    if (fs::exists(folder))
        for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path());
    return found;
}

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}


template <typename Call>
std::string failure_of(Call&& call) {
    try {
        call();
    } catch (const InstallError& error) {  // UpdateError included
        return error.what();
    }
    return "";
}

class WindowsRoad : public ::testing::Test {
protected:
    void SetUp() override {
        const auto profile = path_variable(L"LUMIVANE_WINE_PROFILE");
        ASSERT_TRUE(profile) << "run through with_release_sites.sh and wine-run";
        // The user's folders lie in the profile whose name has Cyrillic letters and a space.
        ASSERT_EQ(utf8_text(data_folder()).rfind(utf8_text(*profile), 0), 0u) << utf8_text(data_folder());
        ASSERT_NE(utf8_text(*profile).find("профиль"), std::string::npos);
    }

    // What the install task does first: the latest release into data_dir/releases.
    DownloadedRelease fetch(EventLog& log, SiteGetter* transport = nullptr) {
        FetchOptions options;
        options.transport = transport;
        return fetch_latest(data_folder() / "releases", log.emitter(), options);
    }

    InstallResult install_on(vm::VirtualModule& module, const Release& release, bool replace, EventLog& log) {
        return install(release, module.url(), 460800, replace, data_folder() / "backups", log.emitter());
    }
};

TEST_F(WindowsRoad, BlankModuleGetsTheLatestReleaseAndConfirmsItsStart) {
    EventLog log;
    const DownloadedRelease downloaded = fetch(log);
    EXPECT_EQ(downloaded.release.version, "2.6.3");
    EXPECT_EQ(downloaded.folder.parent_path(), data_folder() / "releases");
    EXPECT_TRUE(fs::exists(downloaded.folder / "firmware.bin"));
    EXPECT_EQ(log.only({"stage"}).back(), "stage:Последняя версия 2.6.3 загружена и проверена");
    EXPECT_FALSE(log.only({"progress"}).empty());

    vm::VirtualModule module({});
    const auto backups_before = entries(data_folder() / "backups");
    const InstallResult result = install_on(module, downloaded.release, false, log);
    EXPECT_EQ(result.device, (Device{"ESP32-D0WD-V3 (ревизия v3.1)", "24:0A:C4:12:34:56", 4u << 20}));
    EXPECT_TRUE(result.boot.boot_ok) << result.boot.detail;
    EXPECT_EQ(result.boot.detail, "Запись, запуск и готовность сети подтверждены.");
    std::vector<std::string> keys;
    for (const auto& [key, value] : result.boot.credentials) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"ID", "AP", "Web"}));
    EXPECT_EQ(entries(data_folder() / "backups"), backups_before);  // a blank flash needs no backup
    module.stop();
    for (const auto& [offset, bytes] : downloaded.release.images) {
        const Bytes& flash = module.chip().flash().bytes();
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), flash.begin() + offset)) << offset;
    }
}

TEST_F(WindowsRoad, UsedModulesBackupLandsInTheDataFolderAndReadsBack) {
    EventLog log;
    const DownloadedRelease downloaded = fetch(log);
    const Bytes used = kitgen::installed_flash(kitgen::make_kit({.version = "2.6.2", .app_size = 0x8000}));
    const fs::path flash_file = data_folder() / "module-flash.bin";
    std::ofstream(flash_file, std::ios::binary).write(reinterpret_cast<const char*>(used.data()), used.size());
    vm::VirtualModule module({.flash_file = flash_file});
    const auto before = entries(data_folder() / "backups");
    const InstallResult result = install_on(module, downloaded.release, true, log);
    EXPECT_TRUE(result.boot.boot_ok) << result.boot.detail;

    std::vector<fs::path> added;
    for (const auto& path : entries(data_folder() / "backups"))
        if (!before.contains(path)) added.push_back(path);
    ASSERT_EQ(added.size(), 2u);  // the image and its record
    const fs::path image = added[0].extension() == ".bin" ? added[0] : added[1];
    EXPECT_EQ(image.parent_path(), data_folder() / "backups");
    EXPECT_EQ(read_file(image), used);
    fs::path record_path = image;
    record_path.replace_extension(".json");
    const Bytes record_bytes = read_file(record_path);
    const auto record = nlohmann::json::parse(record_bytes.begin(), record_bytes.end());
    EXPECT_EQ(record["sha256"], sha256_hex(used));
    EXPECT_EQ(record["target_version"], "2.6.3");
    // The log names the backup with the Cyrillic letters of its path intact.
    EXPECT_NE(log.joined_logs().find("Резервная копия (содержит личные данные): " + utf8_text(image)), std::string::npos)
        << log.joined_logs();
    fs::remove(flash_file);
}

TEST_F(WindowsRoad, UnreachableSiteSaysSoAndLeavesNothing) {
    const auto before = entries(data_folder() / "releases");
    Transport transport(Transport::Seams{{}, std::chrono::seconds(3), testing::closed_loopback_port()});
    EventLog log;
    EXPECT_EQ(failure_of([&] { fetch(log, &transport); }), NETWORK);
    EXPECT_EQ(entries(data_folder() / "releases"), before);
}

TEST_F(WindowsRoad, DamagedKitIsRefusedAndLeavesNothing) {
    const char* port = std::getenv("LUMIVANE_DAMAGED_SITE_PORT");
    ASSERT_TRUE(port) << "run through with_release_sites.sh";
    const auto before = entries(data_folder() / "releases");
    Transport transport(Transport::Seams{{}, WAIT_LIMIT, static_cast<std::uint16_t>(std::stoul(port))});
    EventLog log;
    EXPECT_EQ(failure_of([&] { fetch(log, &transport); }), DAMAGED);
    EXPECT_EQ(entries(data_folder() / "releases"), before);  // the staging folder is gone too
}

TEST_F(WindowsRoad, ModuleWithSecureBootIsRefusedUntouched) {
    EventLog log;
    const DownloadedRelease downloaded = fetch(log);
    vm::VirtualModule module({.secure_boot = true});
    EXPECT_EQ(failure_of([&] { install_on(module, downloaded.release, true, log); }), SECURED);
    module.stop();
    EXPECT_EQ(module.chip().flash().bytes(), Bytes(4u << 20, 0xFF));
}

}  // namespace
}  // namespace lumivane
