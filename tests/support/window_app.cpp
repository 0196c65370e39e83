// A windowed test program for the application view under Windows: it opens one titled window,
// writes a file and exits cleanly when asked to close (so a test can tell a graceful close
// from a kill), stops pumping messages when sent WM_APP (hung), and can start children.
//   window_app.exe <title> <file written on close> [children <count>]
//   window_app.exe child <parent pid>   (no window; ends with its parent)
// Everything gives up after a minute, so a failed test never leaves one behind for long.
#include <cstdio>
#include <string>
#include <vector>

// Brings <windows.h> in the way the Windows layer itself includes it.
#include "platform/win32_windows.hpp"

// After windows.h.
#include <shellapi.h>

namespace {

constexpr DWORD LIFETIME_MS = 60'000;
constexpr UINT_PTR LIFETIME_TIMER = 1;

std::wstring closed_file;

void write_closed_file() {
    FILE* file = _wfopen(closed_file.c_str(), L"wb");
    if (file == nullptr) return;
    std::fputs("closed by WM_CLOSE\n", file);
    std::fclose(file);
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CLOSE:
            write_closed_file();
            DestroyWindow(window);
            return 0;
        case WM_APP: Sleep(LIFETIME_MS); return 0;  // hung: no message is pumped meanwhile
        case WM_TIMER: PostQuitMessage(2); return 0;
        case WM_DESTROY: PostQuitMessage(0); return 0;
        default: return DefWindowProcW(window, message, wparam, lparam);
    }
}

void start_children(int count) {
    wchar_t self[MAX_PATH * 4];
    if (GetModuleFileNameW(nullptr, self, MAX_PATH * 4) == 0) return;
    for (int i = 0; i < count; ++i) {
        std::wstring command =
            L"\"" + std::wstring(self) + L"\" child " + std::to_wstring(GetCurrentProcessId());
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &info)) {
            continue;
        }
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
}

int run_child(const wchar_t* parent_pid) {
    const HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, std::wcstoul(parent_pid, nullptr, 10));
    if (parent == nullptr) return 1;
    WaitForSingleObject(parent, LIFETIME_MS);
    CloseHandle(parent);
    return 0;
}

int run_window(const wchar_t* title) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = window_proc;
    window_class.hInstance = instance;
    window_class.lpszClassName = L"corvane_test_window";
    if (RegisterClassW(&window_class) == 0) return 1;
    const HWND window = CreateWindowExW(
        0, window_class.lpszClassName, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, CW_USEDEFAULT,
        CW_USEDEFAULT, 320, 200, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) return 1;
    SetTimer(window, LIFETIME_TIMER, LIFETIME_MS, nullptr);
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (args == nullptr) return 1;
    const std::vector<std::wstring> arguments(args, args + count);
    LocalFree(args);
    if (arguments.size() == 3 && arguments[1] == L"child") return run_child(arguments[2].c_str());
    if (arguments.size() != 3 && arguments.size() != 5) return 1;
    closed_file = arguments[2];
    if (arguments.size() == 5 && arguments[3] == L"children") {
        start_children(std::stoi(arguments[4]));
    }
    return run_window(arguments[1].c_str());
}
