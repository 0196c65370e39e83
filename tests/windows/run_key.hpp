// The user's Run key and Corvane's value in it, as the Start with Windows tests set and read it.
#pragma once

#include <optional>
#include <string>

// Brings <windows.h> in the way the Windows layer itself includes it.
#include "platform/win32_windows.hpp"

namespace corvane::testing {

using platform::win32::RUN_KEY;

inline void set_run_value(const std::wstring& command) {
    RegSetKeyValueW(HKEY_CURRENT_USER, RUN_KEY, L"Corvane", REG_SZ, command.c_str(),
                    static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
}

}  // namespace corvane::testing
