#include "app/self_test.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QPushButton>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <exception>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "app/app.h"
#include "base/errors.h"
#include "core/layout.h"

namespace lumivane {
namespace {

void check_no_firmware_bundle(const std::filesystem::path& resource_dir) {
    std::error_code error;
    // symlink_status: even a dangling link named "firmware" counts as a bundle left behind.
    const auto status = std::filesystem::symlink_status(resource_dir / "firmware", error);
    if (std::filesystem::exists(status)) {
        throw InstallError("Online-only executable must not contain a firmware bundle");
    }
}

void check_installation_blocked(const App& app) {
    if (app.online_ready() || app.current_release() || app.widgets().install_button->isEnabled()) {
        throw InstallError(
            "Installation must stay blocked until a release has been downloaded, but the window "
            "allows it");
    }
}

void write_report(const std::string& path, const std::string& report) {
    QFile file(QString::fromStdString(path));
    // Text mode: the lines get the platform's line separator in the file.
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
    const QByteArray bytes = QByteArray::fromStdString(report);
    written = written && file.write(bytes) == bytes.size() && file.flush();
    if (!written) {
        throw std::runtime_error("Cannot write the self-test report to " + path + ": " +
                                 file.errorString().toStdString());
    }
}

}  // namespace

std::string self_test_report(const LibraryVersions& versions) {
    nlohmann::ordered_json report;
    report["ok"] = true;
    report["app_version"] = std::string(APP_VERSION);
    report["distribution"] = "online-only";
    report["firmware_bundled"] = false;
    report["local_install_available"] = false;
    for (const auto& [key, version] : versions) report[key] = version;
    report["ui"] = "initialized-without-firmware";
    report["serial_opened"] = false;
    report["network_used"] = false;
    return report.dump(2, ' ', true);
}

int run_self_test(const Operations& operations, const std::optional<std::string>& report_path,
                  const std::filesystem::path& resource_dir, std::ostream* out, std::ostream& err) {
    try {
        const LibraryVersions versions =
            operations.library_versions ? operations.library_versions() : LibraryVersions{};
        // Every serial-port open and every HTTPS connection fails from here on, both with the
        // same message.
        if (operations.forbid_serial_open) operations.forbid_serial_open(FORBIDDEN_OPEN);
        if (operations.forbid_network_connect) operations.forbid_network_connect(FORBIDDEN_OPEN);

        check_no_firmware_bundle(resource_dir);

        auto root = std::make_unique<QWidget>();
        root->hide();
        auto* app = new App(root.get(), operations, /*check_updates=*/false);
        // Layout only: no timer may fire, so neither the pump nor a release check ever runs.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        check_installation_blocked(*app);

        const std::string report = self_test_report(versions);
        if (report_path) {
            write_report(*report_path, report);
        } else if (out) {
            *out << report << '\n' << std::flush;
        }
        root.reset();
        return 0;
    } catch (const std::exception& error) {
        err << error.what() << '\n' << std::flush;
        return 1;
    }
}

void prefer_offscreen_without_display() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
#endif
}

}  // namespace lumivane
