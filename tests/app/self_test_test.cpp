// The self-test, in process on fake operations and as the real program.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <fstream>
#include <sstream>

#include "app/self_test.h"
#include "window_fixture.h"

namespace lumivane::testing {
namespace {

// Builds the exact report with eol between lines and none after the closing brace. Callers add the
// final line end when the output stream gets one, and with "\n" the text begins "{\n  \"ok\":
// true,".
std::string expected_report(const std::string& eol, const std::string& client, const std::string& serial) {
    return "{" + eol + "  \"ok\": true," + eol + "  \"app_version\": \"1.3.0\"," + eol +
           "  \"distribution\": \"online-only\"," + eol + "  \"firmware_bundled\": false," + eol +
           "  \"local_install_available\": false," + eol + "  \"bootloader_client_version\": \"" +
           client + "\"," + eol + "  \"serial_port_version\": \"" + serial + "\"," + eol +
           "  \"ui\": \"initialized-without-firmware\"," + eol + "  \"serial_opened\": false," + eol +
           "  \"network_used\": false" + eol + "}";
}

// Each test gets fresh fake state with one local and one network port, and an empty temporary
// resource folder, so the firmware check passes.
class SelfTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensure_application();
        state = std::make_shared<FakeState>();
        state->ports = {{"/dev/ttyUSB0", "CP2102"}, {"rfc2217://127.0.0.1:4000", "network serial port"}};
    }
    int run(const std::optional<std::string>& report, std::ostream* out) {
        // Runs the self-test on fake operations; err collects the error stream for the whole test.
        return run_self_test(fake_operations(state), report, resources.path(), out, err);
    }

    std::shared_ptr<FakeState> state;
    TempDir resources;
    std::ostringstream err;
};

TEST_F(SelfTest, PassesWithPortsPresentWithoutOpeningAny) {
    std::ostringstream out;
    EXPECT_EQ(run(std::nullopt, &out), 0) << err.str();
    // With no report path the report goes to out. A string stream does no text-mode translation,
    // so the line ends are "\n" and one more "\n" follows the brace.
    EXPECT_EQ(out.str(), expected_report("\n", "fake-1", "fake-2") + "\n");
    EXPECT_TRUE(err.str().empty());
    EXPECT_EQ(state->list_calls, 1);  // listed in the hidden window
    // No fetch was made: the self-test stays off the network.
    EXPECT_TRUE(state->fetch_minimums.empty());
    // Both switches were thrown, with the same message.
    EXPECT_EQ(state->serial_forbidden, "Self-test must never open serial ports");
    EXPECT_EQ(state->network_forbidden, "Self-test must never open serial ports");
}

TEST_F(SelfTest, WithoutStandardOutputPrintsNothingAndPasses) {
    // A null stream stands for a process with no standard output; the self-test still passes and
    // prints nothing.
    EXPECT_EQ(run(std::nullopt, nullptr), 0);
    EXPECT_TRUE(err.str().empty());
}

TEST_F(SelfTest, ReportFileIsReplacedAndEndsAtTheBrace) {
    const auto path = resources.path() / "report.json";
    { std::ofstream(path) << std::string(4096, 'x'); }
    std::ostringstream out;
    // The file first holds 4096 bytes, more than the report, so any leftover would show if the
    // file were overwritten without truncation.
    EXPECT_EQ(run(path.string(), &out), 0) << err.str();
    // Written in text mode, hence EOL between lines, and nothing after the brace.
    EXPECT_EQ(read_file(path), expected_report(EOL, "fake-1", "fake-2"));
    EXPECT_TRUE(out.str().empty());
}

TEST_F(SelfTest, ReportIntoAMissingFolderFails) {
    const auto path = resources.path() / "missing" / "report.json";
    std::ostringstream out;
    // Status 1, no file created, and the error mentions the report.
    EXPECT_EQ(run(path.string(), &out), 1);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_NE(err.str().find("report"), std::string::npos) << err.str();
    EXPECT_TRUE(out.str().empty());
}

TEST_F(SelfTest, FirmwareBundleFailsBeforeAnyWindow) {
    // A folder and a plain file named firmware both count as a bundle.
    for (const bool as_folder : {true, false}) {
        TempDir folder;
        if (as_folder) {
            std::filesystem::create_directory(folder.path() / "firmware");
        } else {
            std::ofstream(folder.path() / "firmware") << "x";
        }
        std::ostringstream out, error;
        const auto report = folder.path() / "report.json";
        // Here the resource folder is the one holding firmware, not the fixture's empty one.
        EXPECT_EQ(run_self_test(fake_operations(state), report.string(), folder.path(), &out, error), 1);
        EXPECT_EQ(error.str(), "Online-only executable must not contain a firmware bundle\n");
        EXPECT_FALSE(std::filesystem::exists(report));
        // No listing took place: the bundle check fails before the hidden window lists ports.
        EXPECT_EQ(state->list_calls, 0);
    }
}

TEST_F(SelfTest, AnOpenAttemptEndsItAtOnce) {
    // Listing now imitates an open, which the thrown switch turns into a Forbidden error.
    state->list_opens_port = true;
    std::ostringstream out;
    const auto report = resources.path() / "report.json";
    EXPECT_EQ(run(report.string(), &out), 1);
    // The run ends with the switch's message alone, and no report file is written.
    EXPECT_EQ(err.str(), "Self-test must never open serial ports\n");
    EXPECT_FALSE(std::filesystem::exists(report));
}

// The program itself: exit statuses, streams, files.
struct ProcessResult {
    int status = -1;
    std::string out;
    std::string err;
};

// What a program printed, its line ends as "\n" (text mode prints "\r\n" on Windows).
std::string lines_of(const QByteArray& printed) {
    // Copied first because QByteArray::replace changes its own object.
    QByteArray text = printed;
    return text.replace("\r\n", "\n").toStdString();
}

// Runs a program with the offscreen platform and the build's folder on PATH and QT_PLUGIN_PATH,
// and waits up to timeout_ms for it.
ProcessResult run_program(const QString& program, const QStringList& arguments, int timeout_ms = 20000) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    // A copy of the program in another folder still finds the build's libraries (Windows
    // looks for DLLs along PATH) and plugins.
    const QString bin = QCoreApplication::applicationDirPath();
    environment.insert("QT_PLUGIN_PATH", bin);
    environment.insert("PATH", QDir::toNativeSeparators(bin) + QDir::listSeparator() + environment.value("PATH"));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(timeout_ms));
    // A crash gives -1, so it can never pass as status 0.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            lines_of(process.readAllStandardOutput()), lines_of(process.readAllStandardError())};
}

// The programs lie beside the test program, in the build's bin folder.
QString beside_tests(const char* file_name) { return QDir(QCoreApplication::applicationDirPath()).filePath(file_name); }
QString installer() { return beside_tests(LUMIVANE_INSTALLER_NAME); }

TEST(Program, SelfTestPrintsItsReport) {
    ensure_application();
    const ProcessResult result = run_program(installer(), {"--self-test"});
    EXPECT_EQ(result.status, 0) << result.err;
    // rfind with position 0 checks that the output starts with this text; lines_of has already
    // turned the line ends into "\n".
    EXPECT_EQ(result.out.rfind("{\n  \"ok\": true,\n  \"app_version\": \"1.3.0\",\n", 0), 0u) << result.out;
    EXPECT_TRUE(result.out.ends_with("  \"network_used\": false\n}\n"));
}

TEST(Program, RefusedArgumentsAndHelp) {
    ensure_application();
    // Unrecognized arguments: status 2, nothing on standard output, and the usage line then the
    // error on standard error.
    const ProcessResult refused = run_program(installer(), {"--flash", "x"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(refused.out.empty());
    EXPECT_EQ(refused.err,
              "usage: lumivane-installer [-h] [--self-test] [--report REPORT]\n"
              "lumivane-installer: error: unrecognized arguments: --flash x\n");
    const ProcessResult help = run_program(installer(), {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("ESP32 Lumivane USB installer"), std::string::npos);
}

TEST(Program, FirmwareNextToTheProgramFailsTheSelfTest) {
    ensure_application();
    TempDir folder;
    const auto copy = folder.path() / "lumivane-installer";
    // A copy placed in a folder that also holds firmware, so the program finds a bundle beside
    // itself; run_program still lets the copy load the build's libraries.
    std::filesystem::copy_file(std::filesystem::path(installer().toStdU16String()), copy);
    std::filesystem::create_directory(folder.path() / "firmware");
    const auto report = folder.path() / "report.json";
    const ProcessResult result =
        run_program(qpath(copy), {"--self-test", "--report", qpath(report)});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("Online-only executable must not contain a firmware bundle"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(report));
}

TEST(Program, ReportPathWithCyrillicLettersAndASpace) {
    ensure_application();
    TempDir folder;
    // The name is spelled as UTF-8 and passed through QString, so the Cyrillic letters and the
    // space reach the child intact.
    const auto report = folder.path() / std::filesystem::path(u8"Отчёт самопроверки.json");
    const std::u8string spelled = report.u8string();
    const ProcessResult result =
        run_program(installer(), {"--self-test", "--report", QString::fromUtf8(reinterpret_cast<const char*>(spelled.data()),
                                                                            static_cast<qsizetype>(spelled.size()))});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.out.empty());
    // The file is written in text mode, hence EOL.
    EXPECT_EQ(read_file(report).rfind("{" + EOL + "  \"ok\": true,", 0), 0u);
}

TEST(Program, ReportAloneOpensTheWindowAndWritesNothing) {
    ensure_application();
    TempDir folder;
    const auto report = folder.path() / "report.json";
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("LOCALAPPDATA", qpath(folder.path()));
    process.setProcessEnvironment(environment);
    process.start(installer(), {"--report", qpath(report)});
    ASSERT_TRUE(process.waitForStarted());
    EXPECT_FALSE(process.waitForFinished(800));  // the window runs until closed
    // --report without --self-test starts the window instead of a self-test, so no report appears.
    EXPECT_FALSE(std::filesystem::exists(report));
    // Killed and then waited for, so the process has ended before the temporary folder goes away.
    process.kill();
    process.waitForFinished();
}

TEST(Program, ClosingDuringADownloadEndsTheProcessPromptly) {
    ensure_application();
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    // Runs the window-close harness from beside the tests; it must exit normally with 0 and print
    // exactly one line.
    process.start(beside_tests(WINDOW_CLOSE_HARNESS_NAME), QStringList{});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    EXPECT_EQ(lines_of(process.readAllStandardOutput()), "closing during the download\n");
    // Under 5 s in all, well within the 10 s wait, or the close did not end the process promptly.
    EXPECT_LT(clock.elapsed(), 5000);
}

}  // namespace
}  // namespace lumivane::testing
