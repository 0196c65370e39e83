// Explorer as the desktop shell: which process it is, and bringing it back after its end.
// Windows may start it again by itself (Winlogon's AutoRestartShell); a new taskbar then
// announces itself with TaskbarCreated, which the icon's window counts.
#include <filesystem>
#include <mutex>
#include <utility>

#include "platform/host.hpp"
#include "platform/shell.hpp"
#include "platform/shell_seams_windows.hpp"
#include "platform/system.hpp"
#include "platform/tray_windows.hpp"

namespace corvane::platform {
namespace win32 {
namespace {

std::optional<DWORD> find_real_shell() {
    for (const HWND window : {FindWindowW(L"Shell_TrayWnd", nullptr), GetShellWindow()}) {
        DWORD pid = 0;
        if (window != nullptr && GetWindowThreadProcessId(window, &pid) != 0) return pid;
    }
    return std::nullopt;
}

result<bool> start_real_shell() {
    std::filesystem::path folder = environment_path("WINDIR").value_or("C:\\Windows");
    if (folder.empty()) folder = "C:\\Windows";
    const std::filesystem::path explorer = folder / "explorer.exe";
    std::wstring command = L"\"" + explorer.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(explorer.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &startup, &info)) {
        return fail_with(GetLastError(), "CreateProcessW(explorer.exe)");
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

std::mutex seams_lock;
shell_seams current_seams{&find_real_shell, &start_real_shell, &running_elevated};

shell_seams seams() {
    const std::lock_guard guard(seams_lock);
    return current_seams;
}

}  // namespace

shell_seams real_shell_seams() {
    return {&find_real_shell, &start_real_shell, &running_elevated};
}

shell_seams replace_shell_seams(shell_seams seams) {
    const std::lock_guard guard(seams_lock);
    return std::exchange(current_seams, seams);
}

}  // namespace win32

bool is_desktop_shell(pid_type pid) {
    const std::optional<DWORD> shell = win32::seams().find_shell();
    return shell && static_cast<pid_type>(*shell) == pid;
}

result<shell_watch> watch_shell(pid_type pid) {
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return win32::fail_with(GetLastError(), "OpenProcess(SYNCHRONIZE)");
    return shell_watch{.process = std::shared_ptr<void>(process, &::CloseHandle),
                       .taskbars_announced = tray::taskbars_announced()};
}

result<shell_return> bring_shell_back(const shell_watch& watch, std::chrono::milliseconds limit) {
    if (WaitForSingleObject(watch.process.get(), static_cast<DWORD>(limit.count())) !=
        WAIT_OBJECT_0) {
        return fail(failure_kind::other, WAIT_TIMEOUT, "the shell did not end");
    }
    if (tray::wait_for_taskbar_after(watch.taskbars_announced, limit)) {
        return shell_return::by_windows;
    }
    // Up, but without a word to this process (it has no icon to hear of it).
    if (win32::seams().find_shell()) return shell_return::by_windows;
    // Started from an elevated process, the shell and every program started from it would
    // run elevated too.
    if (win32::seams().elevated()) {
        return fail(failure_kind::access_denied, ERROR_ACCESS_DENIED,
                    "an elevated Corvane does not start the shell itself");
    }
    const result<bool> started = win32::seams().start_shell();
    if (!started) return std::unexpected(started.error());
    return shell_return::by_corvane;
}

}  // namespace corvane::platform
