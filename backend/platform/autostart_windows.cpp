// HKCU\Software\Microsoft\Windows\CurrentVersion\Run holds one value, "Corvane": the quoted
// path of the program and --background, so that a sign-in shows its icon and no page. Windows'
// own Startup apps (Task Manager, Settings) may hold that entry off without touching it.
#include <optional>
#include <string>

#include "platform/autostart.hpp"
#include "platform/startup_approved_windows.hpp"
#include "platform/system.hpp"
#include "platform/win32_windows.hpp"

namespace corvane::platform {
namespace {

namespace approved = startup_approved;
using win32::RUN_KEY;
using win32::system_error;

constexpr wchar_t VALUE_NAME[] = L"Corvane";
// "The data value for a key is a command line no longer than 260 characters" (Run and
// RunOnce Registry Keys); Windows skips a longer one at sign-in.
constexpr std::size_t RUN_COMMAND_LIMIT = 260;

// Quoted, since the folder may hold blanks and the shell splits an unquoted command there.
std::wstring command_line() {
    return L"\"" + executable_path().wstring() + L"\" --background";
}

// What the value holds: its text, or nothing when there is no value or one of another type.
struct run_read {
    std::optional<std::wstring> text;
    bool wrong_type = false;
};

run_read read_run_value() {
    std::wstring value(RUN_COMMAND_LIMIT + 1, L'\0');
    for (;;) {
        auto bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
        const LSTATUS read = RegGetValueW(HKEY_CURRENT_USER, RUN_KEY, VALUE_NAME, RRF_RT_REG_SZ,
                                          nullptr, value.data(), &bytes);
        switch (read) {
            case ERROR_SUCCESS:
                value.resize(wcslen(value.c_str()));
                return {.text = value, .wrong_type = false};
            case ERROR_FILE_NOT_FOUND: return {};
            // Written by hand or by another program: it starts nothing the shell can run as
            // this program, and switching overwrites or removes it.
            case ERROR_UNSUPPORTED_TYPE: return {.text = std::nullopt, .wrong_type = true};
            case ERROR_MORE_DATA: value.resize(bytes / sizeof(wchar_t) + 1); continue;
            default:
                throw std::system_error(static_cast<int>(read), std::system_category(),
                                        "RegGetValueW");
        }
    }
}

}  // namespace

// A value with another command (a copy that has moved elsewhere, an older build's value
// without --background) does not start this program as it should, and counts as off.
autostart_status read_autostart() {
    const std::wstring own = command_line();
    autostart_status status{.available = true, .fits = own.size() <= RUN_COMMAND_LIMIT};
    const run_read value = read_run_value();
    status.wrong_type = value.wrong_type;
    if (!value.text || !win32::same_name(*value.text, own)) return status;
    const auto mark = approved::read_mark(approved::scope::user, approved::list::run, VALUE_NAME);
    if (!mark) throw std::system_error(mark.error(), "StartupApproved");
    status.approved = !*mark || (*mark)->enabled;
    status.enabled = status.approved && status.fits;
    return status;
}

std::error_code write_autostart(bool enabled) {
    if (!enabled) {
        const LSTATUS removed = RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY, VALUE_NAME);
        if (removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND) return {};
        return system_error(removed);
    }
    const std::wstring command = command_line();
    if (command.size() > RUN_COMMAND_LIMIT)
        return std::make_error_code(std::errc::filename_too_long);
    const LSTATUS written =
        RegSetKeyValueW(HKEY_CURRENT_USER, RUN_KEY, VALUE_NAME, REG_SZ, command.c_str(),
                        static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    if (written != ERROR_SUCCESS) return system_error(written);
    // Switched on here, the entry is on in Windows' Startup apps too, as a switch there leaves it.
    return approved::clear_mark(approved::list::run, VALUE_NAME);
}

}  // namespace corvane::platform
