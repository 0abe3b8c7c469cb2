#include <windows.h>

#include "support/access_denial.h"

namespace lumivane::testing {
namespace {

// What a virus scanner or an editor does to a file it holds.
class HeldWithoutSharing final : public AccessDenial {
public:
    explicit HeldWithoutSharing(const std::filesystem::path& file)
        : handle_(CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~HeldWithoutSharing() override {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    bool holds() const { return handle_ != INVALID_HANDLE_VALUE; }
    std::error_code expected() const override { return {ERROR_SHARING_VIOLATION, std::system_category()}; }

private:
    HANDLE handle_;
};

}  // namespace

std::unique_ptr<AccessDenial> deny_creating_in(const std::filesystem::path&) { return nullptr; }

std::unique_ptr<AccessDenial> deny_reading(const std::filesystem::path& file) {
    auto held = std::make_unique<HeldWithoutSharing>(file);
    if (!held->holds()) return nullptr;
    return held;
}

}  // namespace lumivane::testing
