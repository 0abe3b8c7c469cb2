/*
 * Creates a randomly named folder inside the release cache for one fetch, deletes it with its
 * contents when the object is destroyed, and keeps it only once publish has renamed it. The
 * constructor creates the cache and claims a free name. publish checks that the target name is
 * absent, renames through rename_folder and then sets published_, which stops the destructor's
 * removal.
 */
#include "updates/staging_folder.h"

#include <random>
#include <system_error>

#include "base/errors.h"
#include "base/files.h"
#include "base/path_text.h"
#include "updates/folder_rename.h"

namespace lumivane {
namespace fs = std::filesystem;
namespace {

std::string random_suffix() {
    static constexpr char digits[] = "0123456789abcdef";
    std::random_device source;
    std::string suffix;
    for (int i = 0; i < 16; ++i) suffix += digits[source() % 16];
    return suffix;
}

}  // namespace

StagingFolder::StagingFolder(const fs::path& cache) : cache_(cache) {
    std::error_code error;
    fs::create_directories(cache_, error);
    if (error) file_system_fault("не удалось создать кэш релизов", cache_, error);
    // create_directory reports an existing folder instead of reusing it, so the name is ours.
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = cache_ / ("download-" + random_suffix());
        // create_directory returns false without an error when the name already exists, so another
        // name is drawn, up to 100 times.
        if (fs::create_directory(candidate, error)) {
            path_ = std::move(candidate);
            return;
        }
        if (error) file_system_fault("не удалось создать временную папку загрузки", candidate, error);
    }
    throw Fault(Fault::Kind::FileSystem, "нет свободного имени для временной папки загрузки в " + quoted_path(cache_));
}

StagingFolder::~StagingFolder() {
    if (published_ || path_.empty()) return;
    std::error_code ignored;
    // Errors are ignored, since an exception thrown from the destructor would end the program.
    fs::remove_all(path_, ignored);
}

fs::path StagingFolder::publish(const std::string& name) {
    const fs::path target = cache_ / name;
    std::error_code error;
    // A failed existence check is a fault as well, and an existing target is reported with a
    // file_exists error.
    if (fs::exists(target, error) || error) {
        if (!error) error = std::make_error_code(std::errc::file_exists);
        file_system_fault("не удалось переименовать временную папку загрузки в", target, error);
    }
    rename_folder(path_, target, error);
    if (error) file_system_fault("не удалось переименовать временную папку загрузки в", target, error);
    published_ = true;
    return target;
}

}  // namespace lumivane
