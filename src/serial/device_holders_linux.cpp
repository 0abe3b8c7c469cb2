#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "serial/device_holders.h"
#include "serial/sysfs_text.h"

namespace lumivane::serial {
namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

bool is_number(const char* name) {
    if (!*name) return false;
    for (const char* c = name; *c; ++c)
        if (*c < '0' || *c > '9') return false;
    return true;
}

// Whether one of the process's open files is the device. Only links into /dev are looked at
// further: following a link to a file on a network file system could wait on the network.
bool holds(const std::string& fd_folder, std::uint64_t device) {
    const Dir dir(::opendir(fd_folder.c_str()));
    if (!dir) return false;  // gone meanwhile, or another user's
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!is_number(entry->d_name)) continue;
        const std::string link = fd_folder + "/" + entry->d_name;
        char target[64];
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        if (length < 5 || std::string_view(target, static_cast<std::size_t>(length)).substr(0, 5) != "/dev/") continue;
        struct stat info {};
        if (::stat(link.c_str(), &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == device) return true;
    }
    return false;
}

}  // namespace

std::optional<DeviceHolder> other_holder_of(std::uint64_t device) {
    const Dir proc(::opendir("/proc"));
    if (!proc) return std::nullopt;
    const long self = static_cast<long>(::getpid());
    while (const dirent* entry = ::readdir(proc.get())) {
        if (!is_number(entry->d_name)) continue;
        const long pid = std::strtol(entry->d_name, nullptr, 10);
        if (pid == self) continue;
        const std::string folder = std::string("/proc/") + entry->d_name;
        if (holds(folder + "/fd", device)) return DeviceHolder{pid, read_sysfs_line(folder + "/comm")};
    }
    return std::nullopt;
}

}  // namespace lumivane::serial
