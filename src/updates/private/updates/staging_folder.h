#pragma once
// A private folder inside the release cache where one fetch assembles its files. It is
// removed with everything in it unless it is published, which is one rename within the
// cache, so the cache never shows a partial release.
#include <filesystem>
#include <string>

namespace lumivane {

class StagingFolder {
public:
    // Creates `cache` (parents included) and a fresh folder "download-…" inside it.
    // Fails with a file-system fault.
    explicit StagingFolder(const std::filesystem::path& cache);
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Renames the folder to `name` inside the cache; an existing name is never replaced.
    // Fails with a file-system fault. Returns the published path.
    std::filesystem::path publish(const std::string& name);

private:
    std::filesystem::path cache_;
    std::filesystem::path path_;
    bool published_ = false;
};

}  // namespace lumivane
