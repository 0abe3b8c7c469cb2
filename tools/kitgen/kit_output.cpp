#include "kitgen/kit_output.h"

#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/path_text.h"

namespace lumivane::kitgen {
namespace fs = std::filesystem;
namespace {

bool exists_under(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

std::string random_suffix() {
    std::random_device source;
    char text[17];
    std::snprintf(text, sizeof text, "%08x%08x", source(), source());
    return text;
}

// What this run has made, removed (the latest first) unless the run completes.
class Undo {
public:
    Undo() = default;
    Undo(const Undo&) = delete;
    Undo& operator=(const Undo&) = delete;
    ~Undo() {
        if (kept_) return;
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
            std::error_code ignored;
            fs::remove_all(*it, ignored);
        }
    }
    void made(const fs::path& path) {
        if (!path.empty()) made_.push_back(path);
    }
    void keep() { kept_ = true; }

private:
    std::vector<fs::path> made_;
    bool kept_ = false;
};

// Creates `folder` with its missing parents; returns the outermost folder it had to create
// (empty when the folder was there already).
fs::path create_folder(fs::path folder) {
    if (folder.empty()) return {};
    if (!folder.has_filename()) folder = folder.parent_path();  // "out/" is "out"
    fs::path outermost;
    for (fs::path probe = folder; !probe.empty() && !exists_under(probe); probe = probe.parent_path()) {
        outermost = probe;
        if (probe.parent_path() == probe) break;
    }
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        // What it made before it failed goes too.
        if (!outermost.empty()) fs::remove_all(outermost, error);
        throw std::runtime_error("cannot create the folder " + utf8_text(folder) + ": " + error.message());
    }
    return outermost;
}

// A new folder `stem`-XXXXXXXXXXXXXXXX inside `parent`, made by this call alone.
fs::path create_private_folder(const fs::path& parent, const std::string& stem) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        const fs::path folder = parent / (stem + "-" + random_suffix());
        std::error_code error;
        if (fs::create_directory(folder, error)) return folder;
        if (error) throw std::runtime_error("cannot create the folder " + utf8_text(folder) + ": " + error.message());
    }
    throw std::runtime_error("cannot find a free name for a temporary folder in " + utf8_text(parent));
}

// Renames a finished output onto its place, unless something has appeared there meanwhile.
void publish(const fs::path& from, const fs::path& to, Undo& undo) {
    if (exists_under(to)) throw std::runtime_error(utf8_text(to) + " exists already");
    std::error_code error;
    fs::rename(from, to, error);
    if (error) throw std::runtime_error("cannot rename " + utf8_text(from) + " to " + utf8_text(to) + ": " + error.message());
    undo.made(to);
}

}  // namespace

void write_outputs(const Kit& kit, const fs::path& root, const std::optional<fs::path>& flash_image) {
    std::vector<fs::path> targets = {root / "kit", root / "site"};
    if (flash_image) targets.push_back(*flash_image);
    for (const fs::path& target : targets)
        if (exists_under(target)) throw std::runtime_error(utf8_text(target) + " exists already");

    Undo undo;
    // The kit and the site side by side in a folder of their own inside DIR, so that each
    // is renamed into place within its parent.
    undo.made(create_folder(root));
    const fs::path staging = create_private_folder(root, ".kitgen");
    undo.made(staging);
    write_kit(kit, staging / "kit");
    write_site(kit, staging / "site");

    std::optional<fs::path> flash_part;
    if (flash_image) {
        undo.made(create_folder(flash_image->parent_path()));
        flash_part = *flash_image;
        *flash_part += ".part-" + random_suffix();
        undo.made(*flash_part);
        write_flash_image(kit, *flash_part);
    }

    publish(staging / "kit", root / "kit", undo);
    publish(staging / "site", root / "site", undo);
    if (flash_part) publish(*flash_part, *flash_image, undo);
    std::error_code error;
    fs::remove(staging, error);
    if (error) throw std::runtime_error("cannot remove the temporary folder " + utf8_text(staging) + ": " + error.message());
    undo.keep();
}

}  // namespace lumivane::kitgen
