#pragma once
// `--self-test`: checks a finished build without a module, the network or firmware. It builds
// the real window hidden and proves that no firmware travels with the program and that
// installation stays blocked until a release has been downloaded.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <ostream>
#include <string>

#include "app/operations.h"

namespace lumivane {

inline constexpr const char* FORBIDDEN_OPEN = "Self-test must never open serial ports";


// The report, 2-space indented, lines joined by "\n" and no line break after the last.
std::string self_test_report(const LibraryVersions& versions);

// Runs the self-test and returns the exit status (0 passed, 1 failed). `resource_dir` is the
// folder of the program's own files; `out` is null when the process has no standard output.
int run_self_test(const Operations& operations, const std::optional<std::string>& report_path,
                  const std::filesystem::path& resource_dir, std::ostream* out, std::ostream& err);

// On a desktop without a display, the hidden window is built on the offscreen platform.
void prefer_offscreen_without_display();

}  // namespace lumivane
