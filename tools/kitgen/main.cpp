// lumivane-kitgen: writes a valid sample release (kit folder and release site tree).
#include <cstdlib>
#include <iostream>
#include <string>

#include "common/utf8_console.h"
#include "core/command_line_arguments.h"
#include "core/errors.h"
#include "core/path_text.h"
#include "core/release.h"
#include "kitgen/kit_builder.h"

namespace {

const char* const USAGE =
    "usage: lumivane-kitgen --version V --out DIR [--app-size BYTES] [--tiny-segments] [--no-install-notes]\n"
    "                       [--flash-image FILE]\n"
    "\n"
    "Writes a valid sample release of ESP32 Lumivane: DIR/kit (the kit folder as the installer\n"
    "downloads it) and DIR/site (the release site's tree for lumivane-release-site). Nothing is\n"
    "overwritten: DIR/kit must not exist yet.\n"
    "\n"
    "  --version V          the release's version, e.g. 2.6.3\n"
    "  --out DIR            where to write it (a new folder)\n"
    "  --app-size BYTES     size of the application image\n"
    "  --tiny-segments      split the images into many small segments\n"
    "  --no-install-notes   leave the optional INSTALL.md out\n"
    "  --flash-image FILE   also write a 4 MB flash holding this release, as a module that ran\n"
    "                       it and stored settings would have\n"
    "  -h, --help           this text\n";

int usage() {
    std::cerr << USAGE;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    lumivane::tools::use_utf8_console();
    const auto args = lumivane::command_line_arguments(argc, argv);
    lumivane::kitgen::KitOptions options;
    std::string out;
    std::string flash_image;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool has_value = i + 1 < args.size();
        if (arg == "--help" || arg == "-h") {
            std::cout << USAGE;
            return 0;
        }
        if (arg == "--version" && has_value) options.version = args[++i];
        else if (arg == "--out" && has_value) out = args[++i];
        else if (arg == "--app-size" && has_value) {
            char* end = nullptr;
            options.app_size = std::strtoull(args[++i].c_str(), &end, 0);
            if (*end != '\0' || options.app_size == 0) return usage();
        } else if (arg == "--tiny-segments") options.shape = lumivane::kitgen::SegmentShape::Tiny;
        else if (arg == "--no-install-notes") options.install_notes = false;
        else if (arg == "--flash-image" && has_value) flash_image = args[++i];
        else return usage();
    }
    if (out.empty()) return usage();
    try {
        const auto kit = lumivane::kitgen::make_kit(options);
        const std::filesystem::path root = lumivane::utf8_path(out);
        lumivane::kitgen::write_kit(kit, root / "kit");
        lumivane::kitgen::write_site(kit, root / "site");
        if (!flash_image.empty()) lumivane::kitgen::write_flash_image(kit, lumivane::utf8_path(flash_image));
        std::cout << "kit " << lumivane::utf8_text(root / "kit") << "\nsite " << lumivane::utf8_text(root / "site") << "\n";
    } catch (const std::exception& error) {
        std::cerr << "lumivane-kitgen: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
