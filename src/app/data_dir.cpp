#include "app/data_dir.h"

#include <QDir>
#include <QString>
#include <QtGlobal>

namespace lumivane {

std::filesystem::path data_dir() {
    // Qt reads the variable as UTF-16 on Windows, so a user name outside the code page survives.
    const QString base = qEnvironmentVariableIsSet("LOCALAPPDATA")
                             ? qEnvironmentVariable("LOCALAPPDATA")
                             : QDir::homePath();
    return std::filesystem::path(base.toStdU16String()) / "ESP32-Lumivane-Flasher";
}

}  // namespace lumivane
