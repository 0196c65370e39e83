// What the page tests under Wine need besides the windowed test program:
//   page_helper.exe hang <title>        posts WM_APP to window_app's window of that title, which
//                                       then stops pumping messages (Windows calls it hung)
//   page_helper.exe restart <program> <arguments...>
//                                       starts the program again each time it exits, as a
//                                       service manager does; gives up after a minute
//   page_helper.exe spin                keeps one processor busy, with no window, for a minute
#include <string>
#include <vector>

#include "platform/win32_windows.hpp"

// After windows.h.
#include <shellapi.h>

namespace {

constexpr DWORD LIFETIME_MS = 60'000;

int hang(const std::wstring& title) {
    const HWND window = FindWindowW(L"corvane_test_window", title.c_str());
    if (window == nullptr) return 1;
    return PostMessageW(window, WM_APP, 0, 0) ? 0 : 1;
}

std::wstring quoted(const std::wstring& argument) {
    return L"\"" + argument + L"\"";
}

int restart(const std::vector<std::wstring>& command) {
    std::wstring line;
    for (const auto& part : command) line += (line.empty() ? L"" : L" ") + quoted(part);
    const ULONGLONG until = GetTickCount64() + LIFETIME_MS;
    while (GetTickCount64() < until) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        std::wstring mutable_line = line;
        if (!CreateProcessW(command[0].c_str(), mutable_line.data(), nullptr, nullptr, FALSE, 0,
                            nullptr, nullptr, &startup, &info)) {
            return 1;
        }
        CloseHandle(info.hThread);
        WaitForSingleObject(info.hProcess, static_cast<DWORD>(until - GetTickCount64()));
        CloseHandle(info.hProcess);
    }
    return 0;
}

int spin() {
    const ULONGLONG until = GetTickCount64() + LIFETIME_MS;
    volatile unsigned long long turns = 0;
    while (GetTickCount64() < until) turns = turns + 1;
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::vector<std::wstring> arguments(argv, argv + argc);
    if (arguments.size() == 3 && arguments[1] == L"hang") return hang(arguments[2]);
    if (arguments.size() == 2 && arguments[1] == L"spin") return spin();
    if (arguments.size() >= 3 && arguments[1] == L"restart") {
        return restart({arguments.begin() + 2, arguments.end()});
    }
    return 2;
}
