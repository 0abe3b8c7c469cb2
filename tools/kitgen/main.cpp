// lumivane-kitgen: writes a valid sample release (kit folder and release site tree).
#include <iostream>
#include <optional>
#include <string>

#include "common/console_code_page.h"
#include "common/option_reader.h"
#include "base/errors.h"
#include "base/path_text.h"
#include "core/release.h"
#include "kitgen/kit_builder.h"
#include "kitgen/kit_output.h"

namespace {

const char* const USAGE =
    "usage: lumivane-kitgen --out DIR [--version V] [--app-size BYTES] [--tiny-segments] [--no-install-notes]\n"
    "                       [--flash-image FILE]\n"
    "\n"
    "Writes a valid sample release of ESP32 Lumivane: DIR/kit (the kit folder as the installer\n"
    "downloads it) and DIR/site (the release site's tree for lumivane-release-site). Nothing is\n"
    "overwritten: DIR/kit, DIR/site and FILE must not exist yet. All or nothing: a failure leaves\n"
    "none of them behind, nor a folder it had to create.\n"
    "\n"
    "  --out DIR            where to write it (a new folder)\n"
    "  --version V          the release's version (default 2.6.3)\n"
    "  --app-size BYTES     size of the application image (default 262144; up to 8 MiB)\n"
    "  --tiny-segments      split the images into many small segments\n"
    "  --no-install-notes   leave the optional INSTALL.md out\n"
    "  --flash-image FILE   also write a 4 MB flash holding this release, as a module that ran\n"
    "                       it and stored settings would have (a bare name: in the current folder)\n"
    "  -h, --help           this text\n";

// The largest file a kit may list.
constexpr std::size_t LARGEST_APP = 8u << 20;

}  // namespace

int main(int argc, char** argv) {
    lumivane::tools::use_utf8_console_code_page();
    lumivane::kitgen::KitOptions options;
    std::string out;
    std::string flash_image;
    bool tiny_segments = false, no_install_notes = false;
    lumivane::tools::OptionReader reader("lumivane-kitgen", USAGE);
    // Most values land directly in options; the two flags are collected as booleans and translated
    // after parsing.
    reader.text("--out", out)
        .text("--version", options.version)
        .number("--app-size", options.app_size, std::size_t{1}, LARGEST_APP)
        .flag("--tiny-segments", tiny_segments)
        .flag("--no-install-notes", no_install_notes)
        .text("--flash-image", flash_image);
    // A held status means parsing ended the run, for help or a refused option, and it becomes the
    // exit code.
    if (const auto status = reader.read(argc, argv)) return *status;
    // --out is registered as plain text, so its presence is enforced here.
    if (out.empty()) return reader.refuse("--out DIR is required");
    if (tiny_segments) options.shape = lumivane::kitgen::SegmentShape::Tiny;
    if (no_install_notes) options.install_notes = false;
    try {
        // The kit is built wholly in memory before any path is touched, so a size that
        // firmware_spec refuses fails with nothing on disk.
        const auto kit = lumivane::kitgen::make_kit(options);
        const std::filesystem::path root = lumivane::utf8_path(out);
        std::optional<std::filesystem::path> flash;
        // An empty FILE means that no flash image is written.
        if (!flash_image.empty()) flash = lumivane::utf8_path(flash_image);
        lumivane::kitgen::write_outputs(kit, root, flash);
        std::cout << "kit " << lumivane::utf8_text(root / "kit") << "\nsite " << lumivane::utf8_text(root / "site") << "\n";
    } catch (const std::exception& error) {
        // Every failure ends here with exit status 1, whether it is std::invalid_argument from
        // building or std::runtime_error from writing.
        std::cerr << "lumivane-kitgen: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
