// lumivane-kitgen: writes a valid sample release (kit folder and release site tree).
#include <cstdlib>
#include <iostream>
#include <string>

#include "core/errors.h"
#include "core/release.h"
#include "kitgen/kit_builder.h"

namespace {

int usage() {
    std::cerr << "usage: lumivane-kitgen --version V --out DIR [--app-size BYTES] [--tiny-segments] [--no-install-notes]\n"
                 "                       [--flash-image FILE]   also write a 4 MB flash holding this release, as a\n"
                 "                                              module that ran it and stored settings would have\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    lumivane::kitgen::KitOptions options;
    std::string out;
    std::string flash_image;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--version" && has_value) options.version = argv[++i];
        else if (arg == "--out" && has_value) out = argv[++i];
        else if (arg == "--app-size" && has_value) {
            char* end = nullptr;
            options.app_size = std::strtoull(argv[++i], &end, 0);
            if (*end != '\0' || options.app_size == 0) return usage();
        } else if (arg == "--tiny-segments") options.shape = lumivane::kitgen::SegmentShape::Tiny;
        else if (arg == "--no-install-notes") options.install_notes = false;
        else if (arg == "--flash-image" && has_value) flash_image = argv[++i];
        else return usage();
    }
    if (out.empty()) return usage();
    try {
        const auto kit = lumivane::kitgen::make_kit(options);
        const std::filesystem::path root(out);
        lumivane::kitgen::write_kit(kit, root / "kit");
        lumivane::kitgen::write_site(kit, root / "site");
        if (!flash_image.empty()) lumivane::kitgen::write_flash_image(kit, flash_image);
        std::cout << "kit " << (root / "kit").string() << "\nsite " << (root / "site").string() << "\n";
    } catch (const std::exception& error) {
        std::cerr << "lumivane-kitgen: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
