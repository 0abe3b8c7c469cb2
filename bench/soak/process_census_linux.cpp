#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "process_census.h"

namespace lumivane::soak {
namespace {

namespace fs = std::filesystem;

std::size_t entries(const fs::path& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++n;
    return n;
}

}  // namespace

Census take_census() {
    Census census;
    // The listing holds one descriptor of its own while it runs; it is there at every count.
    census.descriptors = entries("/proc/self/fd");
    census.threads = entries("/proc/self/task");
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) census.resident_bytes = std::stoull(line.substr(6)) * 1024;  // in kB
    return census;
}

void use_temporary_folder(const fs::path& folder) {
    if (::setenv("TMPDIR", folder.c_str(), 1) != 0) throw std::runtime_error("cannot set TMPDIR");
}

}  // namespace lumivane::soak
