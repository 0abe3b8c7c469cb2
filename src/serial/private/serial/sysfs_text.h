#pragma once
// Reading the one-line files of sysfs (/sys/class/tty, /sys/bus/usb/devices).
#include <filesystem>
#include <fstream>
#include <string>

namespace lumivane::serial {

// The file's first line without its line break; empty when it cannot be read.
inline std::string read_sysfs_line(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

}  // namespace lumivane::serial
