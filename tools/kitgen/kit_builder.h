#pragma once
// A complete sample release: the kit folder and the release site's tree that serves it.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/bytes.h"
#include "kitgen/image_builder.h"

namespace lumivane::kitgen {

enum class SegmentShape {
    Aligned,  // segments end exactly on a 16-byte boundary: 15 bytes of fill before the checksum
    Tiny,     // adds 4-byte and 8-byte segments at odd load addresses, as real builds have
};

struct KitOptions {
    std::string version = "2.6.3";
    std::size_t app_size = 0x40000;  // rounded up to a multiple of 16
    SegmentShape shape = SegmentShape::Aligned;
    bool install_notes = true;       // list an INSTALL.md as well
};

struct KitFile {
    std::string name;
    Bytes bytes;
    std::string flash_offset;  // empty for files that are not flashed
};

struct Kit {
    std::string version;
    std::vector<KitFile> files;  // in manifest order, without release.json
    nlohmann::ordered_json manifest;  // release.json

    const KitFile& file(const std::string& name) const;
    KitFile& file(const std::string& name);
    // Recomputes the manifest's size and sha256 of every artifact from the bytes.
    void refresh_manifest();
};

ImageSpec bootloader_spec();
ImageSpec firmware_spec(const std::string& version, std::size_t app_size, SegmentShape shape);
Kit make_kit(const KitOptions& options);

// Pretty JSON (2-space indent) with a final line break.
Bytes json_bytes(const nlohmann::ordered_json& value);

// Writes the kit folder: every file and release.json. The folder must not exist yet.
void write_kit(const Kit& kit, const std::filesystem::path& folder);
// Writes the site tree laid out by URL path below `root`: the version pointer, the site
// record and every file of the kit including release.json.
void write_site(const Kit& kit, const std::filesystem::path& root);
// A whole 4 MB flash as a module that ran this release has it: the four images at their
// offsets and a few stored settings in nvs.
Bytes installed_flash(const Kit& kit);
void write_flash_image(const Kit& kit, const std::filesystem::path& path);

nlohmann::ordered_json version_pointer(const std::string& version);
nlohmann::ordered_json site_record(const Kit& kit);

}  // namespace lumivane::kitgen
