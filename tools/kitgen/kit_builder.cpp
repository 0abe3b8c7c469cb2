/*
 * Assembles a complete sample release in memory and writes it out. make_kit builds each flashed
 * image with the image builder, adds flash_args.json and an optional INSTALL.md, and derives the
 * manifest's artifact list from the file bytes through refresh_manifest. A caller that edits a
 * file's bytes afterwards must call refresh_manifest again before writing. write_kit writes the
 * kit folder, write_site the site tree, and installed_flash lays the LAYOUT files out in a full
 * flash image.
 */
#include "kitgen/kit_builder.h"

#include <fstream>
#include <stdexcept>

#include "base/digest.h"
#include "core/layout.h"
#include "base/path_text.h"

namespace lumivane::kitgen {
namespace fs = std::filesystem;
namespace {

// Each byte is XORed in and the hash multiplied, so each version string seeds its own filler
// bytes.
std::uint32_t seed_of(const std::string& text) {
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
    return hash;
}

void write_file(const fs::path& path, const Bytes& bytes) {
    // A bare name is a file in the current folder, which is there already.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The flush result also reports a failed open or write; the message names the path.
    if (!out.flush()) throw std::runtime_error("cannot write " + utf8_text(path));
}

constexpr std::string_view INSTALL_NOTES =
    "# ESP32 Lumivane\n\nInstall with the ESP32 Lumivane USB installer. Sample release for tests and demos.\n";

}  // namespace

ImageSpec bootloader_spec() {
    ImageSpec spec;
    spec.entry_point = 0x40080658;
    spec.segments = {
        {0x3FFF0030, firmware_like_bytes(0x1100, 11)},
        {0x40078000, firmware_like_bytes(0x3C00, 12)},
        {0x40080400, firmware_like_bytes(0x0D40, 13)},
    };
    return spec;
}

ImageSpec firmware_spec(const std::string& version, std::size_t app_size, SegmentShape shape) {
    // Rounded up to a multiple of 16: 262150 becomes 262160.
    app_size = (app_size + 15) / 16 * 16;
    ImageSpec spec;
    spec.entry_point = 0x400811A8;
    std::vector<Segment> tail;
    if (shape == SegmentShape::Tiny) {
        tail.push_back({0x3FFB0001, {0x01, 0x02, 0x03, 0x04}});
        tail.push_back({0x400C0003, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}});
    }
    tail.push_back({0x40080000, firmware_like_bytes(16, 21)});

    // Size the first (descriptor) segment so that the data ends exactly on a 16-byte
    // boundary and the image, with checksum block and digest, is app_size bytes long.
    std::size_t fixed = 24 + 8;
    // fixed counts the 24-byte image header, the first segment's 8-byte header, and each tail
    // segment's 8-byte header and data.
    for (const auto& segment : tail) fixed += 8 + segment.data.size();
    // The last 48 bytes are 15 fill bytes, the checksum byte and the 32-byte digest; that count
    // holds when the data ends on a 16-byte boundary.
    const std::size_t data_end = app_size - 48;
    // The first segment must hold at least the 256-byte descriptor.
    if (app_size < fixed + 256 + 48) throw std::invalid_argument("application size too small");
    // With the defaults, app_size is 262144 and the Aligned tail is one 16-byte segment, so fixed
    // is 56, data_end 262096 and first_length 262040; build_image then adds 15 fill bytes, the
    // checksum and 32 digest bytes, reaching exactly 262144.
    std::size_t first_length = (data_end - fixed + 3) / 4 * 4;
    Bytes first = app_descriptor(version);
    const Bytes filler = firmware_like_bytes(first_length - first.size(), seed_of(version));
    first.insert(first.end(), filler.begin(), filler.end());
    spec.segments.push_back({0x3F400020, std::move(first)});
    for (auto& segment : tail) spec.segments.push_back(std::move(segment));
    return spec;
}

// Linear search that returns the first file with that name; an unknown name throws
// std::out_of_range.
const KitFile& Kit::file(const std::string& name) const {
    for (const auto& f : files)
        if (f.name == name) return f;
    throw std::out_of_range("no kit file " + name);
}
KitFile& Kit::file(const std::string& name) {
    // Reuses the const lookup; the cast only removes the constness that this non-const kit did not
    // have.
    return const_cast<KitFile&>(static_cast<const Kit&>(*this).file(name));
}

void Kit::refresh_manifest() {
    auto& artifacts = manifest["artifacts"];
    // The array is rebuilt from scratch, so its order follows files and records of removed files
    // vanish; release.json is not listed because files does not hold it.
    artifacts = nlohmann::ordered_json::array();
    for (const auto& f : files) {
        nlohmann::ordered_json record{{"path", f.name}, {"size", f.bytes.size()}, {"sha256", sha256_hex(f.bytes)}};
        if (!f.flash_offset.empty()) record["flash_offset"] = f.flash_offset;
        artifacts.push_back(std::move(record));
    }
}

Bytes json_bytes(const nlohmann::ordered_json& value) {
    return to_bytes(value.dump(2) + "\n");
}

Kit make_kit(const KitOptions& options) {
    Kit kit;
    kit.version = options.version;
    // These flash_files offsets must agree with the flash_offset strings given to the files below.
    nlohmann::ordered_json args{
        {"chip", "esp32"},
        {"flash_settings", {{"flash_mode", "dio"}, {"flash_size", "4MB"}, {"flash_freq", "40m"}}},
        {"flash_files",
         {{"0x1000", "bootloader.bin"}, {"0x8000", "partitions.bin"}, {"0xe000", "ota_data_initial.bin"},
          {"0x10000", "firmware.bin"}}},
        {"extra_esptool_args", {{"after", "hard_reset"}, {"before", "default_reset"}}},
    };
    kit.files = {
        {"bootloader.bin", build_image(bootloader_spec()), "0x1000"},
        {"partitions.bin", partition_table(pinned_partitions()), "0x8000"},
        {"ota_data_initial.bin", blank_ota_data(), "0xe000"},
        {"firmware.bin", build_image(firmware_spec(options.version, options.app_size, options.shape)), "0x10000"},
        {"flash_args.json", json_bytes(args), ""},
    };
    if (options.install_notes) kit.files.push_back({"INSTALL.md", to_bytes(INSTALL_NOTES), ""});
    // ordered_json keeps these keys in the order written; artifacts starts empty and is filled by
    // refresh_manifest.
    kit.manifest = {
        {"schema_version", 1},
        {"product_id", "esp32-lumivane"},
        {"chip", "esp32"},
        {"flash_bytes_min", KIT_FLASH_BYTES},
        {"flash_args", "flash_args.json"},
        {"version", options.version},
        {"lumivane_version", options.version},
        {"artifacts", nlohmann::ordered_json::array()},
    };
    kit.refresh_manifest();
    return kit;
}

void write_kit(const Kit& kit, const fs::path& folder) {
    // An existing folder is refused rather than mixing old and new files.
    if (fs::exists(folder)) throw std::runtime_error(utf8_text(folder) + " exists already");
    fs::create_directories(folder);
    for (const auto& f : kit.files) write_file(folder / f.name, f.bytes);
    // release.json is written last, from the manifest as it stands.
    write_file(folder / "release.json", json_bytes(kit.manifest));
}

Bytes installed_flash(const Kit& kit) {
    // Starts as all-0xFF flash, then copies each LAYOUT file to its offset; kit.file throws if the
    // kit lacks a file that LAYOUT names.
    Bytes flash(KIT_FLASH_BYTES, 0xFF);
    for (const auto& entry : LAYOUT) {
        const Bytes& bytes = kit.file(std::string(entry.file)).bytes;
        std::copy(bytes.begin(), bytes.end(), flash.begin() + entry.offset);
    }
    const std::string settings = "wifi.ssid=home-network;web.user=admin";
    // The settings text sits 32 bytes into the first pinned partition.
    std::copy(settings.begin(), settings.end(), flash.begin() + PARTITIONS[0].offset + 32);
    return flash;
}

void write_flash_image(const Kit& kit, const fs::path& path) { write_file(path, installed_flash(kit)); }

nlohmann::ordered_json version_pointer(const std::string& version) {
    return {
        {"schema_version", 1},
        {"product_id", "esp32-lumivane"},
        {"published", true},
        {"version", version},
        {"release", "releases/" + version + "/release.json"},
    };
}

nlohmann::ordered_json site_record(const Kit& kit) {
    nlohmann::ordered_json artifacts = nlohmann::ordered_json::array();
    auto add = [&](const std::string& name, const Bytes& bytes) {
        artifacts.push_back({{"path", name},
                             {"size", bytes.size()},
                             {"sha256", sha256_hex(bytes)},
                             {"storage_key", "software/esp32-lumivane/releases/" + kit.version + "/" + name}});
    };
    // The manifest is listed first, then each kit file, each with a storage key under the
    // version's folder.
    add("release.json", json_bytes(kit.manifest));
    for (const auto& f : kit.files) add(f.name, f.bytes);
    return {
        {"schema_version", 1},
        {"product_id", "esp32-lumivane"},
        {"version", kit.version},
        {"artifacts", artifacts},
    };
}

void write_site(const Kit& kit, const fs::path& root) {
    const fs::path product = root / "software" / "esp32-lumivane";
    write_file(product / "version.json", json_bytes(version_pointer(kit.version)));
    // Two different files are named release.json: this one holds the site record, while the one
    // under files below holds the kit manifest.
    write_file(product / "releases" / kit.version / "release.json", json_bytes(site_record(kit)));
    const fs::path files = root / "api" / "esp32-installer" / "v1" / "files" / "esp32-lumivane" / kit.version;
    write_file(files / "release.json", json_bytes(kit.manifest));
    for (const auto& f : kit.files) write_file(files / f.name, f.bytes);
}

}  // namespace lumivane::kitgen
