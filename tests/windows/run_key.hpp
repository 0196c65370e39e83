// The current user's Run key, where Start with Windows keeps its value "Corvane", for the tests
// that set that value up as another program could have left it.
#pragma once

#include <string>

#include "platform/win32_windows.hpp"

namespace corvane::testing {

inline constexpr wchar_t RUN_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Writes the value "Corvane" of the Run key as text.
inline void set_run_value(const std::wstring& command) {
    RegSetKeyValueW(HKEY_CURRENT_USER, RUN_KEY, L"Corvane", REG_SZ, command.c_str(),
                    static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
}

}  // namespace corvane::testing
