// lumivane-fetch: one fetch of the latest release into a cache folder, exactly as the
// installer does it. With a release build it checks the real published release; with a
// dev build the local release site.
#include <iomanip>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/console_code_page.h"
#include "common/option_reader.h"
#include "base/path_text.h"
#include "updates/fetch.h"

namespace {

const char* const USAGE =
    "usage: lumivane-fetch --cache DIR [--minimum-version V]\n"
    "\n"
    "Runs the installer's download of the latest release once, into the cache folder DIR: it\n"
    "prints the stage and progress events, then \"OK {version} {folder}\", or the installer's\n"
    "message as the last line of standard error (exit 1). A dev build fetches from the local\n"
    "release site (lumivane-release-site), a release build from the real release host.\n"
    "\n"
    "  --cache DIR             the cache folder (created when missing)\n"
    "  --minimum-version V     refuse a site version older than V, as after an earlier download\n"
    "  -h, --help              this text\n";

// "stage TEXT" and "progress PERCENT", one line each.
void print_event(const lumivane::OperationEvent& event) {
    namespace events = lumivane::events;
    std::ostringstream line;
    line << lumivane::kind(event) << " ";
    if (const auto* stage = std::get_if<events::Stage>(&event)) line << stage->text;
    else if (const auto* log = std::get_if<events::Log>(&event)) line << log->text;
    else if (const auto* progress = std::get_if<events::Progress>(&event))
        line << std::fixed << std::setprecision(1) << progress->percent;
    std::cout << line.str() << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    lumivane::tools::use_utf8_console_code_page();
    std::string cache;
    lumivane::FetchOptions options;
    lumivane::tools::OptionReader reader("lumivane-fetch", USAGE);
    reader.text("--cache", cache).value("--minimum-version", [&](const std::string& version) {
        if (!lumivane::is_stable_version(version))
            throw std::invalid_argument("expected a stable version such as 2.6.3, got \"" + version + "\"");
        options.minimum_version = version;
    });
    if (const auto status = reader.read(argc, argv)) return *status;
    if (cache.empty()) return reader.refuse("--cache DIR is required");
    try {
        const auto downloaded = lumivane::fetch_latest(lumivane::utf8_path(cache), print_event, options);
        std::cout << "OK " << downloaded.release.version << " " << lumivane::utf8_text(downloaded.folder) << std::endl;
        return 0;
    } catch (const std::exception& error) {
        std::cout.flush();
        std::cerr << error.what() << std::endl;
        return 1;
    }
}
