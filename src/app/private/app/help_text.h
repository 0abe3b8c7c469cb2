#pragma once
#include <QString>

namespace lumivane {

// The installation instructions, naming `backups_folder` as the place of the flash backups.
QString help_text(const QString& backups_folder);

}  // namespace lumivane
