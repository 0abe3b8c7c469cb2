// Replaces one file of a valid kit with the input and loads the kit.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>

#include "base/errors.h"
#include "core/release.h"
#include "kitgen/kit_builder.h"

namespace {

namespace fs = std::filesystem;
// The first input byte picks one of these seven files by its value modulo their count.
const char* const FILES[] = {"release.json", "flash_args.json", "bootloader.bin", "partitions.bin",
                             "ota_data_initial.bin", "firmware.bin", "INSTALL.md"};

const fs::path& kit_folder() {
    static const fs::path folder = [] {
        // Built once per process on first use; the random number in the name makes a clash with
        // another process's folder unlikely.
        const fs::path root = fs::temp_directory_path() / ("lumivane-fuzz-kit-" + std::to_string(std::random_device{}()));
        fs::remove_all(root);
        lumivane::kitgen::write_kit(lumivane::kitgen::make_kit({.version = "1.2.3", .app_size = 4096}), root);
        return root;
    }();
    return folder;
}

// Reads the whole file as bytes; a missing file gives an empty result.
lumivane::Bytes read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return lumivane::Bytes((std::istreambuf_iterator<char>(in)), {});
}
void write(const fs::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // For example data[0] = 12 picks index 5, firmware.bin, and the remaining bytes become its
    // contents.
    const fs::path path = kit_folder() / FILES[data[0] % std::size(FILES)];
    // Kept so that the file can be written back after the load.
    const lumivane::Bytes original = read(path);
    write(path, data + 1, size - 1);
    try {
        lumivane::load_release(kit_folder());
    } catch (const lumivane::InstallError&) {
    }
    // Restores the file, so the next input again starts from the valid kit with only its own
    // replacement.
    write(path, original.data(), original.size());
    return 0;
}
