// A windowed program that prints the way the installer prints from its command line: its
// arguments back on standard output and one Russian line on standard error. Its exit status
// says whether it had a standard output after reaching for its parent's console (10) or not
// (20). With --from-windowed-parent it starts itself once more without standard handles and
// passes that child's status on: a parent with no console of its own.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <iostream>
#include <string>

#include "base/command_line_arguments.h"
#include "app/parent_console/parent_console.h"

namespace {

int run_child_without_handles() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" child";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return 30;
    WaitForSingleObject(process.hProcess, 30000);
    DWORD status = 31;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace lumivane;
    const auto arguments = command_line_arguments(argc, argv);
    if (arguments.size() == 1 && arguments[0] == "--from-windowed-parent") return run_child_without_handles();
    attach_parent_console();
    std::string joined;
    for (const std::string& argument : arguments) joined += "[" + argument + "]";
    std::cout << "arguments " + joined + "\n" << std::flush;
    std::cerr << "ошибка: отчёт не записан\n" << std::flush;
    return has_standard_output() ? 10 : 20;
}
