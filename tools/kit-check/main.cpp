// lumivane-kit-check FOLDER: validates a release kit exactly as the installer will.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "common/console_code_page.h"
#include "common/option_reader.h"
#include "base/digest.h"
#include "base/errors.h"
#include "base/path_text.h"
#include "core/release.h"

namespace {

const char* const USAGE =
    "usage: lumivane-kit-check [--] FOLDER\n"
    "\n"
    "Validates a release kit folder exactly as the installer does. On success it prints\n"
    "\"OK {version}\" and one line per image (flash offset, size, SHA-256); on failure it exits 1\n"
    "with the installer's message as the last line of standard error.\n"
    "\n"
    "  -h, --help   this text\n"
    "  --           what follows is the folder, even when it begins with '-'\n";

}  // namespace

int main(int argc, char** argv) {
    lumivane::tools::use_utf8_console_code_page();
    std::vector<std::string> folder;
    lumivane::tools::OptionReader reader("lumivane-kit-check", USAGE);
    // Exactly one operand, the folder, is accepted.
    reader.operands(folder, 1, 1, "the kit folder");
    // A held status means help was shown or the arguments were refused, and it becomes the exit
    // code.
    if (const auto status = reader.read(argc, argv)) return *status;
    try {
        // Failures come back as InstallError, whose message is printed as is, so it is the last
        // line of standard error.
        const auto release = lumivane::load_release(lumivane::utf8_path(folder.front()));
        std::cout << "OK " << release.version << "\n";
        for (const auto& [offset, bytes] : release.images) {
            char line[64];
            // The offset is hex padded to five digits and the size is right-aligned in eight
            // columns, so offset 0x1000 prints as 0x01000.
            std::snprintf(line, sizeof line, "0x%05x %8zu ", offset, bytes.size());
            std::cout << line << lumivane::sha256_hex(bytes) << "\n";
        }
        return 0;
    } catch (const lumivane::InstallError& error) {
        std::cerr << error.what() << "\n";
    } catch (const std::exception& error) {
        // Other exceptions get a prefix so they are not taken for installer messages.
        std::cerr << "unexpected failure: " << error.what() << "\n";
    }
    return 1;
}
