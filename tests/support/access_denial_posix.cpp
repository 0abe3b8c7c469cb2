#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

#include <cerrno>

#include "support/access_denial.h"

namespace lumivane::testing {
namespace {

class Permissions final : public AccessDenial {
public:
    Permissions(std::filesystem::path path, std::filesystem::perms denied) : path_(std::move(path)) {
        before_ = std::filesystem::status(path_).permissions();
        std::filesystem::permissions(path_, denied);
    }
    ~Permissions() override {
        std::error_code ignored;
        std::filesystem::permissions(path_, before_, ignored);
    }
    std::error_code expected() const override { return {EACCES, std::generic_category()}; }

private:
    std::filesystem::path path_;
    std::filesystem::perms before_;
};

#ifdef __linux__
// Root passes every permission check, but not the immutable flag of ext4 and its kin.
class Immutable final : public AccessDenial {
public:
    explicit Immutable(const std::filesystem::path& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY)) {
        if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &before_) != 0) return;
        int flags = before_ | FS_IMMUTABLE_FL;
        set_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ~Immutable() override {
        if (set_) ::ioctl(fd_, FS_IOC_SETFLAGS, &before_);
        if (fd_ >= 0) ::close(fd_);
    }
    bool holds() const { return set_; }
    std::error_code expected() const override { return {EPERM, std::generic_category()}; }

private:
    int fd_;
    int before_ = 0;
    bool set_ = false;
};
#endif

}  // namespace

std::unique_ptr<AccessDenial> deny_creating_in(const std::filesystem::path& folder) {
    if (::geteuid() != 0)
        return std::make_unique<Permissions>(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
#ifdef __linux__
    auto immutable = std::make_unique<Immutable>(folder);
    if (immutable->holds()) return immutable;
#endif
    return nullptr;
}

std::unique_ptr<AccessDenial> deny_reading(const std::filesystem::path& file) {
    if (::geteuid() == 0) return nullptr;
    return std::make_unique<Permissions>(file, std::filesystem::perms::none);
}

}  // namespace lumivane::testing
