// Installation, module check and password reset against the virtual module, through the
// real RFC 2217 port and bootloader client.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "core/backup_file.h"
#include "base/digest.h"
#include "base/errors.h"
#include "core/inspection.h"
#include "core/install.h"
#include "base/path_text.h"
#include "core/password_reset.h"
#include "core/release.h"
#include "base/system_text.h"
#include "esp/chip_esp32.h"
#include "esp/connection.h"
#include "esp/esp_error.h"
#include "kitgen/kit_builder.h"
#include "serial/serial_error.h"
#include "support/access_denial.h"
#include "support/cuttable_port.h"
#include "support/event_log.h"
#include "support/temp_dir.h"
#include "virtual-module/virtual_module.h"

namespace lumivane {
namespace {

namespace fs = std::filesystem;
namespace vm = virtual_module;
using testing::EventLog;

// The boot observer's clock running twenty times faster than real time, for consoles that
// never confirm a start (45 s become about 2 s).
MonotonicClock fast_clock() {
    // Captures the real start once; each call returns that origin plus twenty times the real time
    // elapsed since, so two seconds of real waiting read as forty and the observer's deadline
    // arrives early.
    const auto origin = std::chrono::steady_clock::now();
    return [origin] { return origin + (std::chrono::steady_clock::now() - origin) * 20; };
}

// Writes a kit for the given version, with a 0x8000-byte application, into the folder, then loads
// it back through load_release, so every release a test uses has passed through real kit parsing.
Release make_release(const std::string& version, const fs::path& folder) {
    kitgen::write_kit(kitgen::make_kit({.version = version, .app_size = 0x8000}), folder);
    return load_release(folder);
}

// The flash of a module that ran an earlier release and stored settings in nvs.
Bytes used_flash(std::uint32_t size, const Release& earlier) {
    // Starts from all 0xFF, the value the install model below treats as erased, lays each image of
    // the earlier release at its own offset, puts a settings string at 0x9000, and sets the very
    // last byte to 0x00.
    Bytes flash(size, 0xFF);
    for (const auto& [offset, bytes] : earlier.images) std::copy(bytes.begin(), bytes.end(), flash.begin() + offset);
    const std::string nvs = "wifi_ssid=home;web_password=secret";
    std::copy(nvs.begin(), nvs.end(), flash.begin() + 0x9000);
    flash[size - 1] = 0x00;
    return flash;
}

// What the module's console prints within about two seconds, read with DTR and RTS inactive.
std::string console_of(const std::string& url) {
    // Ten reads of at most 1024 bytes each, with every read waiting up to 200 ms, bound the
    // listening to about two seconds when the console stays quiet; whatever each read returns is
    // appended as it comes.
    auto port = serial::create_port();
    port->set_baud_rate(115200);
    port->set_read_timeout(std::chrono::milliseconds(200));
    port->set_dtr(false);
    port->set_rts(false);
    port->open(url);
    std::string text;
    for (int i = 0; i < 10; ++i) {
        const auto bytes = port->read(1024);
        text.append(bytes.begin(), bytes.end());
    }
    port->close();
    return text;
}

// Models what an install must leave: takes the flash by value, and for each image sets bytes from
// its offset up to the next 4 KiB boundary past its end to 0xFF, then copies the image in; bytes
// outside those ranges keep their earlier values.
Bytes expected_after_install(Bytes flash, const Release& release) {
    for (const auto& [offset, bytes] : release.images) {
        const std::uint32_t end = offset + static_cast<std::uint32_t>(bytes.size());
        // Written images erase whole 4 KiB sectors.
        std::fill(flash.begin() + offset, flash.begin() + ((end + 0xFFF) & ~0xFFFu), 0xFF);
        std::copy(bytes.begin(), bytes.end(), flash.begin() + offset);
    }
    return flash;
}

// Fixture for most tests: a fresh temporary folder, a 2.6.3 release built inside it, a log of
// every event the operations emit, and a backups path that nothing here creates, so its existence
// afterwards shows that a backup was made or attempted.
struct ModuleOperations : ::testing::Test {
    testing::TempDir temp;
    // Members are initialised in declaration order, so temp must stay above release, whose kit is
    // written into it.
    Release release = make_release("2.6.3", temp / "kit-2.6.3");
    EventLog events;
    // A data folder as a Russian user's profile has it: Cyrillic letters and a space.
    fs::path data = temp.path() / utf8_path("данные установщика");
    // Nesting backups under the Cyrillic data folder makes every backup path pass through
    // non-ASCII text.
    fs::path backups = data / "backups";

    // Each test owns its module; tests call stop before reading chip().flash(), so flash contents
    // are compared only once the module has stopped.
    std::unique_ptr<vm::VirtualModule> start(vm::Options options) {
        return std::make_unique<vm::VirtualModule>(std::move(options));
    }
    // The stream is opened in binary mode and truncates the file, so a loop may rewrite the same
    // path on each pass.
    void write_flash_file(const fs::path& path, const Bytes& flash) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(flash.data()), flash.size());
    }
    // Installs the fixture's release at 460800 baud, backing up into backups and emitting into the
    // fixture log; replace is the user's permission to overwrite a flash that is not blank. The
    // clock defaults to the real steady clock.
    InstallResult run_install(vm::VirtualModule& module, bool replace, MonotonicClock clock = std::chrono::steady_clock::now) {
        InstallOptions options;
        options.clock = std::move(clock);
        return install(release, module.url(), 460800, replace, backups, events.emitter(), options);
    }
    // Reduces an install to a string: "installed" on success, or the InstallError's message;
    // exceptions of any other type are not caught here and fail the test.
    std::string failure_of(vm::VirtualModule& module, bool replace) {
        try {
            run_install(module, replace);
            return "installed";
        } catch (const InstallError& error) {
            return error.what();
        }
    }
    // Keeps stage and device events only, in the order they were emitted, each rendered as
    // "kind:text".
    std::vector<std::string> stages() const { return events.only({"stage", "device"}); }
};

TEST_F(ModuleOperations, BlankModuleIsWrittenVerifiedAndStartsHealthy) {
    auto module = start({});
    const InstallResult result = run_install(*module, false);
    // The detail is streamed so that a failed start shows its reason.
    EXPECT_TRUE(result.boot.boot_ok) << result.boot.detail;
    EXPECT_EQ(result.boot.detail, BOOT_HEALTHY);
    EXPECT_EQ(result.device, (Device{"ESP32-D0WD-V3 (ревизия v3.1)", "24:0A:C4:12:34:56", 4u << 20}));
    // Credentials are compared by key only, in the order the result holds them.
    EXPECT_EQ(std::vector<std::string>({"ID", "AP", "Web"}),
              [&] {
                  std::vector<std::string> keys;
                  for (const auto& [key, value] : result.boot.credentials) keys.push_back(key);
                  return keys;
              }());
    EXPECT_EQ(stages(), (std::vector<std::string>{
                            "stage:Подключение и проверка модуля",
                            "device:ESP32-D0WD-V3 (ревизия v3.1)|24:0A:C4:12:34:56|4194304",
                            "stage:Чтение flash перед записью",
                            "stage:Запись четырёх образов",
                            "stage:Проверка содержимого flash",
                            "stage:Перезапуск и проверка работы (до 45 секунд)",
                        }));
    // Each credential's key and value must not appear together as "key: value" anywhere in the
    // log.
    for (const auto& [key, value] : result.boot.credentials)
        EXPECT_EQ(events.joined_logs().find(key + ": " + value), std::string::npos) << "credential value logged";
    // The four images fill the bar one after the other under one stage: the log names each as
    // it begins, and the bar's label says which one its percentages count.
    const std::string logs = events.joined_logs();
    for (const char* image : {"Запись образа 1 из 4 по адресу 0x00001000…\n", "Запись образа 2 из 4 по адресу 0x00008000…\n",
                              "Запись образа 3 из 4 по адресу 0x0000E000…\n", "Запись образа 4 из 4 по адресу 0x00010000…\n"})
        EXPECT_NE(logs.find(image), std::string::npos) << image << logs;
    EXPECT_EQ(events.only({"progress_label"}),
              (std::vector<std::string>{"progress_label:Образ 1 из 4", "progress_label:Образ 2 из 4",
                                        "progress_label:Образ 3 из 4", "progress_label:Образ 4 из 4",
                                        "progress_label:"}));
    // Under each label the bar runs up to 100 % for that image alone.
    const auto labelled = events.only({"progress_label", "progress"});
    // The event just before each label change is the last progress value of the image that ended;
    // the closing empty label marks the end of the fourth image.
    std::vector<std::string> last_before_next;
    for (std::size_t i = 1; i < labelled.size(); ++i)
        if (labelled[i].rfind("progress_label:", 0) == 0) last_before_next.push_back(labelled[i - 1]);
    // Progress emitted before the first label would add an earlier boundary, so at least four are
    // required and only the last four are compared.
    ASSERT_GE(last_before_next.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(last_before_next.end() - 4, last_before_next.end()),
              std::vector<std::string>(4, "progress:100"));
    // A connection over a port with modem lines asks nothing of the user's hands.
    EXPECT_TRUE(events.only({"prompt"}).empty());
    // A blank flash needs no backup, so the folder is never created.
    EXPECT_FALSE(fs::exists(backups));
    module->stop();
    // The whole 4 MB must equal the release's images over an erased flash.
    EXPECT_EQ(module->chip().flash().bytes(), expected_after_install(Bytes(4u << 20, 0xFF), release));
}

// A verification that fails leaves a flash that is neither the old one nor the release: the
// failure says the module may not start, where the old contents are kept (if anything was
// there), and that the flash now needs the permission.
TEST_F(ModuleOperations, AFailedWriteSaysTheModuleMayNotStartAndWhereTheOldFlashIs) {
    // The earlier release's flash is built once and reused in both passes.
    const Bytes used = used_flash(4u << 20, make_release("2.6.2", temp / "kit-2.6.2"));
    // The blank pass runs without permission and the used pass with it, since a used flash without
    // permission would be refused before anything is written.
    for (const bool was_used : {false, true}) {
        SCOPED_TRACE(was_used ? "used flash, backed up" : "blank flash");
        // Clears the previous pass's backups so that the used pass finds exactly one .bin.
        fs::remove_all(backups);
        write_flash_file(temp / "flash.bin", was_used ? used : Bytes(4u << 20, 0xFF));
        // write_error is what makes the verification after writing fail, as the messages checked
        // below show.
        auto module = start({.flash_file = temp / "flash.bin", .write_error = true});
        try {
            run_install(*module, was_used);
            ADD_FAILURE() << "installed";
        } catch (const esp::EspError& error) {
            const std::string text = error.sentence();
            EXPECT_EQ(text.rfind("Содержимое flash после записи не совпало с образом.", 0), 0u) << text;
            EXPECT_NE(text.find(" Модуль может не запуститься: его flash записана не полностью или с ошибками. "),
                      std::string::npos)
                << text;
            EXPECT_TRUE(text.ends_with(" Flash уже не пустая: при повторной установке отметьте «Разрешаю заменить "
                                       "существующую прошивку»."))
                << text;
            if (was_used) {
                std::vector<fs::path> bins;
                for (const auto& entry : fs::directory_iterator(backups))
                    if (entry.path().extension() == ".bin") bins.push_back(entry.path());
                ASSERT_EQ(bins.size(), 1u);
                EXPECT_NE(text.find("Проверенная резервная копия прежнего содержимого flash сохранена: «" +
                                    utf8_text(bins[0]) + "»."),
                          std::string::npos)
                    << text;
            } else {
                EXPECT_NE(text.find("Резервная копия не понадобилась: до записи flash была пустой."), std::string::npos)
                    << text;
            }
            // what() is the sentence, then a line with the details label and the detail text.
            EXPECT_EQ(std::string(error.what()), text + "\nПодробности: " + error.detail());
        }
        // Nothing asks for a restart or speaks of started firmware after the failure.
        EXPECT_EQ(events.joined_logs().find("Перезапуск модуля"), std::string::npos);
    }
}

TEST_F(ModuleOperations, UsedModuleWithoutPermissionIsResetAndLeftAlone) {
    const Bytes before = used_flash(4u << 20, make_release("2.6.2", temp / "kit-2.6.2"));
    write_flash_file(temp / "used.bin", before);
    auto module = start({.flash_file = temp / "used.bin"});
    EXPECT_EQ(failure_of(*module, false),
              "Flash уже содержит данные. Для замены отметьте разрешение перезаписи; программа сначала сохранит "
              "полную резервную копию.");
    // The refusal follows the read before writing: that read's stage is the last stage emitted.
    EXPECT_EQ(stages().back(), "stage:Чтение flash перед записью");
    EXPECT_FALSE(fs::exists(backups));
    // Restarted: it runs its existing firmware, whose console a plain port now shows.
    EXPECT_NE(console_of(module->url()).find("ESP32 Kestrahelm 2.6.2; reset reason:"), std::string::npos);
    module->stop();
    // Not one byte of the used flash may change.
    EXPECT_EQ(module->chip().flash().bytes(), before);
}

TEST_F(ModuleOperations, UsedModuleWithPermissionIsBackedUpFirst) {
    const Bytes before = used_flash(4u << 20, make_release("2.6.2", temp / "kit-2.6.2"));
    write_flash_file(temp / "used.bin", before);
    auto module = start({.flash_file = temp / "used.bin"});
    const InstallResult result = run_install(*module, true);
    EXPECT_TRUE(result.boot.boot_ok);

    std::vector<fs::path> files;
    // Two files are expected: the .bin and its .json record, which sorts after it by name.
    for (const auto& entry : fs::directory_iterator(backups)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 2u);
    const fs::path bin = files[0], record = files[1];
    EXPECT_EQ(bin.extension(), ".bin");
    // The backup's name starts with the module's MAC without colons, followed by a hyphen.
    EXPECT_EQ(utf8_text(bin.filename()).rfind("240AC4123456-", 0), 0u) << bin;
    EXPECT_EQ(record, fs::path(bin).replace_extension(".json"));
    std::ifstream in(bin, std::ios::binary);
    const Bytes saved((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(saved, before);
#ifdef _WIN32
    const std::string eol = "\r\n";  // the record is a text file: the platform's line breaks
#else
    const std::string eol = "\n";
    // On POSIX the backup must carry no group or other permission bits.
    EXPECT_EQ((fs::status(bin).permissions() & (fs::perms::group_all | fs::perms::others_all)), fs::perms::none);
#endif

    std::ifstream record_in(record, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(record_in)), {});
    // The chip description is Russian; the record writes every non-ASCII character as an escape.
    EXPECT_EQ(text, "{" + eol + "  \"chip\": \"ESP32-D0WD-V3 (\\u0440\\u0435\\u0432\\u0438\\u0437\\u0438\\u044f v3.1)\"," +
                        eol + "  \"mac\": \"24:0A:C4:12:34:56\"," +
                        eol + "  \"flash_bytes\": 4194304," + eol + "  \"sha256\": \"" + sha256_hex(saved) + "\"," + eol +
                        "  \"target_version\": \"2.6.3\"" + eol + "}");

    const auto order = stages();
    // Stages 0 to 2 are connect, device and read, so the backup at index 3 comes right before the
    // write at 4: nothing is written before the backup exists.
    EXPECT_EQ(order[3], "stage:Сохранение резервной копии");
    EXPECT_EQ(order[4], "stage:Запись четырёх образов");
    // The one line that tells the user where the backup is names it exactly, in UTF-8.
    const std::string prefix = "Резервная копия (содержит личные данные): ";
    const std::string logs = events.joined_logs();
    const auto line = logs.find(prefix);
    ASSERT_NE(line, std::string::npos) << logs;
    const auto end = logs.find('\n', line);
    ASSERT_NE(end, std::string::npos);
    // The text after the prefix, up to the line break, is turned back into a path and must name
    // the actual file, so the Cyrillic part survives the log intact.
    EXPECT_EQ(utf8_path(logs.substr(line + prefix.size(), end - line - prefix.size())), bin);
    module->stop();
    // The expectation starts from the old flash: sectors the release does not touch keep their
    // 2.6.2 contents and settings.
    EXPECT_EQ(module->chip().flash().bytes(), expected_after_install(before, release));
}

// The parameter is the flash size in megabytes.
class LargerFlash : public ModuleOperations, public ::testing::WithParamInterface<int> {};

TEST_P(LargerFlash, IsReadAndBackedUpWholeAndWrittenAsFourMegabytes) {
    // A parameter of 8 gives 8 << 20 = 8388608 bytes.
    const std::uint32_t size = std::uint32_t(GetParam()) << 20;
    // Each size comes with its own capacity code: 23 with 8 MB, 24 with 16 MB.
    const std::uint8_t code = GetParam() == 8 ? 23 : 24;
    Bytes before(size, 0xFF);
    before[size - 2] = 0x42;  // only the far end of the flash is used
    write_flash_file(temp / "used.bin", before);
    auto module = start({.flash_bytes = size, .capacity_code = code, .flash_file = temp / "used.bin"});
    const InstallResult result = run_install(*module, true);
    EXPECT_EQ(result.device.flash_bytes, size);
    EXPECT_TRUE(result.boot.boot_ok);
    std::uintmax_t backup_size = 0;
    for (const auto& entry : fs::directory_iterator(backups))
        if (entry.path().extension() == ".bin") backup_size = entry.file_size();
    // The backup must hold the whole flash at its reported size, not only the part the release
    // writes.
    EXPECT_EQ(backup_size, size);
    module->stop();
    // The 0x42 byte near the end lies outside every image, so the expectation keeps it.
    EXPECT_EQ(module->chip().flash().bytes(), expected_after_install(before, release));
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargerFlash, ::testing::Values(8, 16));

// Each refusal pairs the options the module starts with and the exact message the install must end
// with; name gives the test its name.
struct Refusal {
    const char* name;
    vm::Options options;
    const char* message;
};
// Lets gtest print the parameter by its name instead of its raw bytes.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class RefusedModule : public ModuleOperations, public ::testing::WithParamInterface<Refusal> {};

// Permission is granted, so the refusal cannot be the one for a used flash; no stage may reach the
// read before writing.
TEST_P(RefusedModule, IsRefusedBeforeAnythingIsReadOrWritten) {
    const Bytes before = used_flash(4u << 20, make_release("2.6.2", temp / "kit-2.6.2"));
    write_flash_file(temp / "used.bin", before);
    // The parameter's options are copied so that the flash file can be added to them.
    vm::Options options = GetParam().options;
    options.flash_file = temp / "used.bin";
    auto module = start(options);
    EXPECT_EQ(failure_of(*module, true), GetParam().message);
    for (const auto& e : events.only({"stage"})) EXPECT_NE(e, "stage:Чтение flash перед записью");
    EXPECT_FALSE(fs::exists(backups));
    module->stop();
    EXPECT_EQ(module->chip().flash().bytes(), before);
}

// Secure boot and flash encryption share one message; both capacity codes outside the accepted set
// share another.
INSTANTIATE_TEST_SUITE_P(
    Modules, RefusedModule,
    ::testing::Values(Refusal{"SecureBoot", {.secure_boot = true}, "Защищённый модуль: запись заблокирована."},
                      Refusal{"FlashEncryption", {.flash_encryption = true}, "Защищённый модуль: запись заблокирована."},
                      Refusal{"Esp32S3", {.chip = "ESP32-S3"}, "Обнаружен ESP32-S3; этот релиз предназначен для ESP32."},
                      Refusal{"TwoMegabytes", {.capacity_code = 21}, "Нужна распознанная SPI flash 4, 8 или 16 МБ."},
                      Refusal{"ThirtyTwoMegabytes", {.capacity_code = 25}, "Нужна распознанная SPI flash 4, 8 или 16 МБ."}),
    [](const auto& info) { return std::string(info.param.name); });

// never_confirms picks the fast clock for cases whose verdict comes from the deadline.
struct ConsoleCase {
    const char* name;
    vm::ConsoleMode mode;
    const char* detail;
    bool never_confirms;  // worth a fast clock: the verdict comes from the deadline
};
void PrintTo(const ConsoleCase& c, std::ostream* os) { *os << c.name; }

class FirmwareConsole : public ModuleOperations, public ::testing::WithParamInterface<ConsoleCase> {};

TEST_P(FirmwareConsole, GivesItsVerdict) {
    auto module = start({.console = GetParam().mode});
    // Cases that give their verdict from the console run on the real clock; the others get the
    // fast clock, so the deadline passes in a couple of seconds.
    const InstallResult result = GetParam().never_confirms ? run_install(*module, false, fast_clock())
                                                           : run_install(*module, false);
    EXPECT_FALSE(result.boot.boot_ok);
    EXPECT_EQ(result.boot.detail, GetParam().detail);
}

INSTANTIATE_TEST_SUITE_P(
    Consoles, FirmwareConsole,
    ::testing::Values(ConsoleCase{"Crash", vm::ConsoleMode::Crash, "Прошивка записана, но устройство сообщило об ошибке запуска.", false},
                      ConsoleCase{"SecondStart", vm::ConsoleMode::SecondStart,
                                  "Прошивка записана, но обнаружен повторный перезапуск приложения.", false},
                      ConsoleCase{"Silent", vm::ConsoleMode::Silent, BOOT_TIMED_OUT.c_str(), true},
                      ConsoleCase{"OtherVersion", vm::ConsoleMode::OtherVersion, BOOT_TIMED_OUT.c_str(), true}),
    [](const auto& info) { return std::string(info.param.name); });

// The images are written and verified when the cable goes: the installation is done, and the
// result says so, with what the start had shown so far, instead of a port failure that sends
// the user to repeat an installation a used flash would then refuse.
TEST_F(ModuleOperations, ALinkLostWhileWatchingTheStartIsAResultThatKeepsTheInstallation) {
    // A cut point and what must follow it: whether credentials were seen, and the port error text
    // expected at the end of the detail.
    struct Case {
        const char* name;
        const char* cut_at;  // the event after which the cable goes
        bool credentials_seen;
        const char* detail;
    };
    // One case cuts the cable right after the restart stage is emitted, the other after the first
    // credentials event.
    const Case cases[] = {
        {"at the restart", "stage:Перезапуск и проверка работы (до 45 секунд)", false, "скорость: кабель отключён"},
        {"while the console speaks", "credentials:", true, "чтение: кабель отключён"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto module = start({});
        // The flag is shared: the emitter below sets it, and the bootloader wrapper is given the
        // same flag.
        auto cut = std::make_shared<std::atomic<bool>>(false);
        testing::CuttableBootloader bootloader(cut);
        EventLog seen;
        // Renders each event, records it in a local log, then sets the flag if the rendering
        // starts with the cut point; recording comes first, so the triggering event is always
        // kept.
        const Emit emit = [&, record = seen.emitter()](OperationEvent event) {
            const std::string rendered = EventLog::render(event);
            record(std::move(event));
            if (rendered.rfind(c.cut_at, 0) == 0) *cut = true;
        };
        InstallOptions options;
        options.commands = &bootloader;
        // install is called directly rather than through run_install, so that the bootloader and
        // this emitter can be passed in.
        const InstallResult result = install(release, module->url(), 460800, false, backups, emit, options);
        EXPECT_FALSE(result.boot.boot_ok);
        // The lost link comes back as a result, not an exception; its detail ends with the port
        // URL and the port's own error text.
        EXPECT_EQ(result.boot.detail,
                  "Прошивка записана и проверена, но связь с модулем прервалась во время проверки запуска. Повторно "
                  "устанавливать не нужно: подключите модуль и проверьте, появилась ли сеть Wi-Fi новой прошивки.\n"
                  "Подробности: порт " + module->url() + ": " + c.detail);
        EXPECT_EQ(result.device, (Device{"ESP32-D0WD-V3 (ревизия v3.1)", "24:0A:C4:12:34:56", 4u << 20}));
        // The record keeps what the window's access panel already shows.
        const auto credentials = seen.only({"credentials"});
        // A credentials event is seen only in the case that cuts while the console speaks.
        EXPECT_EQ(credentials.empty(), !c.credentials_seen);
        if (c.credentials_seen) {
            ASSERT_FALSE(result.boot.credentials.empty());
            // The result keeps exactly the credentials last emitted before the cut.
            EXPECT_EQ(EventLog::render(events::Credentials{result.boot.credentials}), credentials.back());
        } else {
            EXPECT_TRUE(result.boot.credentials.empty());
        }
        module->stop();
        // The flash is fully installed even though the link was lost afterwards.
        EXPECT_EQ(module->chip().flash().bytes(), expected_after_install(Bytes(4u << 20, 0xFF), release));
    }
}

// Checks a used 8 MB module without writing: it emits the check stage, the device, then the
// compatibility stage.
TEST_F(ModuleOperations, ModuleCheckReportsTheDeviceAndRestartsIt) {
    const Bytes before = used_flash(8u << 20, make_release("2.6.2", temp / "kit-2.6.2"));
    write_flash_file(temp / "used.bin", before);
    auto module = start({.flash_bytes = 8u << 20, .capacity_code = 23, .flash_file = temp / "used.bin"});
    esp::SerialBootloader bootloader(std::make_shared<esp::NullLogger>());
    check_module(module->url(), events.emitter(), bootloader);
    EXPECT_EQ(events.only({"stage", "device"}),
              (std::vector<std::string>{"stage:Проверка модуля без записи flash",
                                        "device:ESP32-D0WD-V3 (ревизия v3.1)|24:0A:C4:12:34:56|8388608",
                                        "stage:Модуль совместим. Можно выполнять установку."}));
    // After the check the module is back in its old firmware, whose console shows the 2.6.2
    // version line.
    EXPECT_NE(console_of(module->url()).find("ESP32 Kestrahelm 2.6.2; reset reason:"), std::string::npos);
    module->stop();
    // The check leaves the flash untouched.
    EXPECT_EQ(module->chip().flash().bytes(), before);
}

TEST_F(ModuleOperations, ModuleCheckRefusesOtherChips) {
    auto module = start({.chip = "ESP32-S3"});
    esp::SerialBootloader bootloader(std::make_shared<esp::NullLogger>());
    try {
        check_module(module->url(), events.emitter(), bootloader);
        FAIL() << "accepted";
    } catch (const InstallError& error) {
        // The check's wording for another chip differs from the install's refusal of the same
        // ESP32-S3.
        EXPECT_STREQ(error.what(), "Обнаружен ESP32-S3; нужен классический ESP32.");
    }
}

TEST_F(ModuleOperations, ModuleCheckFindsTheFlashOfAPicoD4) {
    // Its flash is wired to other pins than the default ones, and its eFuses do not say so.
    auto module = start({.revision_major = 1, .revision_minor = 0, .package = 5, .flash_pins = esp::esp32::PICO_D4_SPI_PINS});
    esp::SerialBootloader bootloader(std::make_shared<esp::NullLogger>());
    check_module(module->url(), events.emitter(), bootloader);
    EXPECT_EQ(events.only({"stage", "device"}),
              (std::vector<std::string>{"stage:Проверка модуля без записи flash",
                                        "device:ESP32-PICO-D4 (ревизия v1.0)|24:0A:C4:12:34:56|4194304",
                                        "stage:Модуль совместим. Можно выполнять установку."}));
}

TEST_F(ModuleOperations, PasswordResetConfirmsTheRestart) {
    auto module = start({});
    // Installing first leaves the module running 2.6.3, the version the reset below expects.
    run_install(*module, false);
    EventLog reset_events;
    reset_passwords_task(module->url(), "2.6.3", reset_events.emitter());
    const auto stages = reset_events.only({"stage", "progress"});
    // Exactly three events: the command stage, a confirmation stage that continues with more text,
    // and a final progress of 100.
    ASSERT_EQ(stages.size(), 3u);
    EXPECT_EQ(stages[0], "stage:Отправка команды сброса паролей и ожидание перезапуска");
    EXPECT_EQ(stages[1].rfind("stage:Запуск после команды подтверждён.", 0), 0u);
    EXPECT_EQ(stages[2], "progress:100");
    // The restart after the reset emits credentials again.
    EXPECT_FALSE(reset_events.only({"credentials"}).empty());
}

// The module runs 2.6.3 while the reset expects 9.9.9, so the start is never confirmed; the fast
// clock lets that deadline pass within seconds, and the failure message is checked by its opening
// words.
TEST_F(ModuleOperations, PasswordResetOfAnotherVersionIsNotConfirmed) {
    auto module = start({});
    run_install(*module, false);
    PasswordResetOptions options;
    options.clock = fast_clock();
    try {
        reset_passwords_task(module->url(), "9.9.9", events.emitter(), options);
        FAIL() << "confirmed";
    } catch (const InstallError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Не удалось подтвердить запуск после команды сброса.", 0), 0u);
    }
}

TEST_F(ModuleOperations, PasswordResetOnAPortThatFailsSaysSoInTheUsersWords) {
    struct Case {
        const char* name;
        vm::Options options;
        bool held_by_another_client;
        serial::SerialError::Kind kind;
        std::string sentence;  // {port} stands for the module's address
    };
    // One case holds the port with another client before the reset; the other cuts the connection
    // partway through the reset.
    const Case cases[] = {
        {"held by another client", {}, true, serial::SerialError::Kind::Busy,
         "Сетевой порт {port} занят: его сервер закрыл подключение, не начав работу, — так бывает, когда порт уже "
         "держит другая программа. Закройте её и повторите."},
        // A blank flash makes the ROM complain on the console every second; the cable goes after ten bytes.
        {"cut while waiting", {.fault = {vm::FaultKind::DisconnectAfter, 10}}, false, serial::SerialError::Kind::Closed,
         "Связь с сетевым портом {port} прервалась. Проверьте сеть и убедитесь, что сервер порта работает, затем "
         "повторите."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto module = start(c.options);
        // A second client: opened first, it occupies the port in the busy case; in the other case
        // it is created but never opened.
        auto holder = serial::create_port();
        if (c.held_by_another_client) holder->open(module->url());
        std::string sentence = c.sentence;
        // Replaces the six-character "{port}" placeholder with the module's URL.
        sentence.replace(sentence.find("{port}"), 6, module->url());
        try {
            reset_passwords_task(module->url(), "2.6.3", events.emitter());
            ADD_FAILURE() << "confirmed";
        } catch (const serial::SerialError& error) {
            EXPECT_EQ(error.kind(), c.kind) << error.what();
            EXPECT_EQ(error.sentence(), sentence);
            // what() is the sentence, followed by a line with the details label and the error's
            // detail.
            EXPECT_EQ(std::string(error.what()), sentence + "\nПодробности: " + error.detail());
        }
    }
}

// A backup that cannot be made stops the installation before anything is written, in a
// sentence the user can act on that carries the system's own text.
struct BackupTrouble {
    // Used as the test name; prepare and detail, below, build the trouble and predict the message.
    const char* name;
    // Prepares the trouble; returns the access denial it holds (if any), or sets `skip`.
    std::function<std::unique_ptr<testing::AccessDenial>(const fs::path& data, const fs::path& backups, bool& skip)> prepare;
    // What the sentence's detail must hold, given the denial.
    std::function<std::vector<std::string>(const fs::path& backups, const testing::AccessDenial*)> detail;
};
void PrintTo(const BackupTrouble& t, std::ostream* os) { *os << t.name; }

class BackupFails : public ModuleOperations, public ::testing::WithParamInterface<BackupTrouble> {};

// The opening that every failed backup message must have, up to and including the details label.
const std::string BACKUP_FAILED =
    "Не удалось сохранить резервную копию, запись отменена; flash модуля не изменена. Проверьте, что папка данных "
    "доступна для записи и на диске достаточно места, и повторите установку.\nПодробности: ";

TEST_P(BackupFails, BeforeAnythingIsWrittenWithTheSystemsText) {
    // prepare sets skip when the platform gives no way to deny access.
    bool skip = false;
    fs::create_directories(data);
    // The denial must stay alive until the install has failed, so it is held here.
    std::unique_ptr<testing::AccessDenial> denial = GetParam().prepare(data, backups, skip);
    if (skip) GTEST_SKIP() << "this system offers the tests no way to deny that access";
    const Bytes before = used_flash(4u << 20, make_release("2.6.2", temp / "kit-2.6.2"));
    write_flash_file(temp / "used.bin", before);
    auto module = start({.flash_file = temp / "used.bin"});
    const std::string failure = failure_of(*module, true);
    // detail reads denial->expected(), so it is built before the denial is reset; resetting lifts
    // the restriction before the folder scan below.
    const std::vector<std::string> detail = GetParam().detail(backups, denial.get());
    // Only cases holding a denial can predict the system's text, so only they check how the
    // message ends.
    const bool ends_in_system_text = denial != nullptr;
    denial.reset();

    EXPECT_EQ(failure.rfind(BACKUP_FAILED, 0), 0u) << failure;
    for (const auto& part : detail) EXPECT_NE(failure.find(part), std::string::npos) << failure << "\nexpected to hold: " << part;
    // The system's text ends the detail, which ends the message.
    if (ends_in_system_text) {
        EXPECT_TRUE(failure.ends_with(detail.back())) << failure;
    }
    EXPECT_EQ(stages().back(), "stage:Сохранение резервной копии");
    // The error_code overload makes an unreadable folder end the walk instead of throwing.
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(data, ignored))
        EXPECT_NE(entry.path().extension(), ".bin") << "half a backup left: " << entry.path();
    module->stop();
    EXPECT_EQ(module->chip().flash().bytes(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Troubles, BackupFails,
    ::testing::Values(
        BackupTrouble{"BackupsFolderIsAFile",
                      [](const fs::path&, const fs::path& backups, bool&) {
                          // A plain file at the backups path makes creating the folder there fail.
                          std::ofstream(backups) << "a file where the backups folder belongs";
                          return std::unique_ptr<testing::AccessDenial>();
                      },
                      [](const fs::path& backups, const testing::AccessDenial*) {
                          // Only the text up to the colon is predicted; whatever the system says
                          // after it is not checked.
                          return std::vector<std::string>{"не удалось создать папку «" + utf8_text(backups) + "»: "};
                      }},
        BackupTrouble{"DataFolderTakesNoNewFolder",
                      [](const fs::path& data, const fs::path&, bool& skip) {
                          // deny_creating_in returns null where the platform cannot deny access,
                          // and the test is then skipped.
                          auto denial = testing::deny_creating_in(data);
                          skip = !denial;
                          return denial;
                      },
                      [](const fs::path& backups, const testing::AccessDenial* denial) {
                          return std::vector<std::string>{"не удалось создать папку «" + utf8_text(backups) + "»: " +
                                                          system_text(denial->expected())};
                      }},
        BackupTrouble{"BackupsFolderTakesNoNewFile",
                      [](const fs::path&, const fs::path& backups, bool& skip) {
                          fs::create_directory(backups);
                          auto denial = testing::deny_creating_in(backups);
                          skip = !denial;
                          return denial;
                      },
                      [](const fs::path& backups, const testing::AccessDenial* denial) {
                          // The prediction is split around the part of the file name after the MAC
                          // prefix and hyphen, which it does not state.
                          return std::vector<std::string>{"не удалось создать «" + utf8_text(backups / "240AC4123456-"),
                                                          ".bin»: " + system_text(denial->expected())};
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

// Writing to a name that already exists throws Fault, and the first contents are left intact.
TEST(BackupFile, ExistingNameIsNeverOverwritten) {
    testing::TempDir temp;
    const fs::path path = temp / "240AC4123456-1.bin";
    const Bytes first{1, 2, 3};
    write_new_file_durably(path, first);
    EXPECT_THROW(write_new_file_durably(path, Bytes{9, 9}), Fault);
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(in)), {}), first);
}

TEST(BackupRecord, EscapesNonAsciiText) {
    // The arguments are the device, the digest text and the target version; the text ends at its
    // closing brace.
    const std::string text = backup_record_text({"ESP32-D0WD (ревизия)", "AA:BB:CC:DD:EE:FF", 4194304}, "ab", "1.0.0");
    EXPECT_NE(text.find("\\u0440\\u0435\\u0432"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '}');
}

}  // namespace
}  // namespace lumivane

namespace lumivane {
namespace {

struct WireFault {
    const char* name;
    vm::Fault fault;
};
void PrintTo(const WireFault& f, std::ostream* os) { *os << f.name; }

class FaultyModule : public ModuleOperations, public ::testing::WithParamInterface<WireFault> {};

// Permission is granted, so each fault strikes during the read before writing; no backup or write
// stage may follow.
TEST_P(FaultyModule, EndsWithTheClientsMessageBeforeAnyBackupOrWrite) {
    const Bytes before = used_flash(4u << 20, make_release("2.6.2", temp / "kit-2.6.2"));
    write_flash_file(temp / "used.bin", before);
    auto module = start({.flash_file = temp / "used.bin", .fault = GetParam().fault});
    std::string failure;
    try {
        run_install(*module, true);
    } catch (const InstallError& error) {
        // An InstallError is tagged so that the check below can reject it: the failure must be the
        // client's own exception, not one wrapped by the install.
        failure = std::string("install error: ") + error.what();
    } catch (const std::exception& error) {
        failure = error.what();
    }
    // Some exception must have been thrown.
    EXPECT_FALSE(failure.empty());
    EXPECT_EQ(failure.rfind("install error", 0), std::string::npos) << failure;
    for (const auto& e : events.only({"stage"})) {
        EXPECT_NE(e, "stage:Сохранение резервной копии");
        EXPECT_NE(e, "stage:Запись четырёх образов");
    }
    EXPECT_FALSE(fs::exists(backups));
    // The port was given back: the module takes a new connection.
    esp::SerialBootloader bootloader(std::make_shared<esp::NullLogger>());
    // A fresh detection must find an ESP32, so the failed install gave the port back.
    EXPECT_EQ(bootloader.detect_chip(module->url(), 3)->chip_name(), "ESP32");
    module->stop();
    // The flash must be unchanged after the fault.
    EXPECT_EQ(module->chip().flash().bytes(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultyModule,
    ::testing::Values(WireFault{"CorruptReadPacket", {vm::FaultKind::CorruptFrame}},
                      WireFault{"DroppedReadPacket", {vm::FaultKind::DropFrame}},
                      WireFault{"StallDuringRead", {vm::FaultKind::Stall}},
                      WireFault{"DisconnectDuringRead", {vm::FaultKind::DisconnectAfter, 1000000}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumivane
