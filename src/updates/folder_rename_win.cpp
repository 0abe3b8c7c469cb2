#include <windows.h>

#include <chrono>
#include <thread>

#include "updates/folder_rename.h"

namespace lumivane {

void rename_folder(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error) {
    // Pauses of 50, 100, 200, 400 and 800 ms: what a scanner's look at a new file takes.
    std::chrono::milliseconds pause{50};
    for (int attempt = 0;; ++attempt) {
        // No MOVEFILE_REPLACE_EXISTING: an existing name is never replaced.
        if (MoveFileExW(from.c_str(), to.c_str(), 0)) {
            error.clear();
            return;
        }
        const DWORD code = GetLastError();
        error = std::error_code(static_cast<int>(code), std::system_category());
        const bool held = code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED;
        if (!held || attempt == 5) return;
        std::this_thread::sleep_for(pause);
        pause *= 2;
    }
}

}  // namespace lumivane
