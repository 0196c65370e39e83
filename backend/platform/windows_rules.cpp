// The two name tables and the system folders of Windows, read from WINDIR.
#include "platform/windows_rules.hpp"

#include <vector>

#include "platform/system.hpp"

namespace corvane::platform {

const std::array<std::string_view, 12> SYSTEM_CRITICAL_NAMES{
    "dwm.exe",         "smss.exe",           "csrss.exe",    "lsass.exe",
    "wininit.exe",     "services.exe",       "winlogon.exe", "secure system",
    "fontdrvhost.exe", "memory compression", "system",       "registry",
};

const std::array<std::string_view, 12> KNOWN_USER_APPS{
    "brave.exe",   "excel.exe",   "steam.exe",   "chrome.exe",  "msedge.exe",   "discord.exe",
    "firefox.exe", "notepad.exe", "spotify.exe", "winword.exe", "powerpnt.exe", "notepad++.exe",
};

namespace windows_rules {
namespace {

constexpr std::string_view DEFAULT_WINDIR = "C:\\Windows";

// A bare drive joins without a separator ("D:System32", relative to that drive) as Windows
// joins paths; anywhere else a doubled separator collapses later.
std::string in_windows_folder(std::string_view name) {
    std::string folder = environment("WINDIR").value_or("");
    if (folder.empty()) folder = DEFAULT_WINDIR;
    if (!(folder.size() == 2 && folder[1] == ':')) folder += '\\';
    folder += name;
    return folder;
}

}  // namespace

std::string system32_folder() {
    return in_windows_folder("System32");
}

std::vector<std::string> system_program_folders() {
    return {in_windows_folder("System32"), in_windows_folder("SysWOW64")};
}

system_description described_as_windows() {
    return {.protected_ids = {},
            .idle_id = std::nullopt,
            .kernel_threads = std::nullopt,
            .critical_names = SYSTEM_CRITICAL_NAMES,
            .user_apps = KNOWN_USER_APPS,
            .shell_name = SHELL_NAME,
            .critical_advice = CRITICAL_ADVICE,
            .system_folder_advice = SYSTEM_FOLDER_ADVICE,
            .shell_advice = SHELL_ADVICE,
            .critical_refusal = CRITICAL_REFUSAL,
            .advice_folder = system32_folder,
            .system_folders = system_program_folders};
}

}  // namespace windows_rules
}  // namespace corvane::platform
