// HKCU\Software\Microsoft\Windows\CurrentVersion\Run holds one value, "Corvane", with the
// quoted path of the program; nothing else is written anywhere.
#include <string>

#include "platform/autostart.hpp"
#include "platform/system.hpp"
#include "platform/win32_windows.hpp"

namespace corvane::platform {
namespace {

constexpr wchar_t RUN_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t VALUE_NAME[] = L"Corvane";

// Quoted, since the folder may hold blanks and the shell splits an unquoted command there.
std::wstring command_line() {
    return L"\"" + executable_path().wstring() + L"\"";
}

}  // namespace

autostart_status read_autostart() {
    DWORD bytes = 0;
    LSTATUS read = RegGetValueW(HKEY_CURRENT_USER, RUN_KEY, VALUE_NAME, RRF_RT_REG_SZ, nullptr,
                                nullptr, &bytes);
    if (read == ERROR_FILE_NOT_FOUND) return {.available = true, .enabled = false};
    // Written by hand or by another program: it starts nothing the shell can run as this
    // program, and switching overwrites or removes it.
    if (read == ERROR_UNSUPPORTED_TYPE) {
        return {.available = true, .enabled = false, .wrong_type = true};
    }
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (read == ERROR_SUCCESS) {
        read = RegGetValueW(HKEY_CURRENT_USER, RUN_KEY, VALUE_NAME, RRF_RT_REG_SZ, nullptr,
                            value.data(), &bytes);
    }
    if (read == ERROR_FILE_NOT_FOUND) return {.available = true, .enabled = false};
    if (read != ERROR_SUCCESS) {
        throw std::system_error(static_cast<int>(read), std::system_category(), "RegGetValueW");
    }
    value.resize(wcslen(value.c_str()));
    // A value left by a copy that has moved elsewhere does not start this one.
    const std::wstring own = command_line();
    const bool same =
        CompareStringOrdinal(value.c_str(), static_cast<int>(value.size()), own.c_str(),
                             static_cast<int>(own.size()), TRUE) == CSTR_EQUAL;
    return {.available = true, .enabled = same};
}

std::error_code write_autostart(bool enabled) {
    LSTATUS written = ERROR_SUCCESS;
    if (enabled) {
        const std::wstring command = command_line();
        written = RegSetKeyValueW(HKEY_CURRENT_USER, RUN_KEY, VALUE_NAME, REG_SZ, command.c_str(),
                                  static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    } else {
        written = RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY, VALUE_NAME);
        if (written == ERROR_FILE_NOT_FOUND) written = ERROR_SUCCESS;
    }
    if (written == ERROR_SUCCESS) return {};
    return {static_cast<int>(written), std::system_category()};
}

}  // namespace corvane::platform
