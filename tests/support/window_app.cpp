// A windowed test program for the application view under Windows: it opens one titled window,
// writes a file and exits cleanly when asked to close (so a test can tell a graceful close
// from a kill), stops pumping messages when sent WM_APP (hung), and can start children. Its
// window may also be a tool window, one of another class (the shell's), or a Store app's frame
// with the app's window inside it, shown by a child process.
//   window_app.exe <title> <file written on close> [children <count> | tool | class <name> | frame]
//   window_app.exe child <parent pid>   (no window; ends with its parent)
//   window_app.exe inside <frame>       (the app's window inside that frame, a number)
// Everything gives up after a minute, so a failed test never leaves one behind for long.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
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

// Starts this program again with `arguments`; false when it cannot.
bool start_self(const std::wstring& arguments) {
    wchar_t self[MAX_PATH * 4];
    if (GetModuleFileNameW(nullptr, self, MAX_PATH * 4) == 0) return false;
    std::wstring command = L"\"" + std::wstring(self) + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
        return false;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

void start_children(int count) {
    for (int i = 0; i < count; ++i) start_self(L"child " + std::to_wstring(GetCurrentProcessId()));
}

int run_child(const wchar_t* parent_pid) {
    const HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, std::wcstoul(parent_pid, nullptr, 10));
    if (parent == nullptr) return 1;
    WaitForSingleObject(parent, LIFETIME_MS);
    CloseHandle(parent);
    return 0;
}

struct window_kind {
    const wchar_t* class_name = L"corvane_test_window";
    DWORD extended_style = 0;
    DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
    HWND parent = nullptr;
};

int pump(HWND window) {
    SetTimer(window, LIFETIME_TIMER, LIFETIME_MS, nullptr);
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}

HWND open_window(const wchar_t* title, const window_kind& kind) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = window_proc;
    window_class.hInstance = instance;
    window_class.lpszClassName = kind.class_name;
    if (RegisterClassW(&window_class) == 0) return nullptr;
    return CreateWindowExW(kind.extended_style, kind.class_name, title, kind.style, CW_USEDEFAULT,
                           CW_USEDEFAULT, 320, 200, kind.parent, nullptr, instance, nullptr);
}

int run_window(const wchar_t* title, const window_kind& kind, bool framed_app) {
    const HWND window = open_window(title, kind);
    if (window == nullptr) return 1;
    if (framed_app) {
        start_self(L"inside " + std::to_wstring(reinterpret_cast<std::uintptr_t>(window)));
    }
    return pump(window);
}

// The app's own window inside a frame of another process; it goes when the frame goes.
int run_inside(const std::wstring& frame) {
    const auto parent = reinterpret_cast<HWND>(std::stoull(frame));
    const HWND window = open_window(L"", {.class_name = L"Windows.UI.Core.CoreWindow",
                                          .style = WS_CHILD | WS_VISIBLE,
                                          .parent = parent});
    return window == nullptr ? 1 : pump(window);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (args == nullptr) return 1;
    const std::vector<std::wstring> arguments(args, args + count);
    LocalFree(args);
    if (arguments.size() == 3 && arguments[1] == L"child") return run_child(arguments[2].c_str());
    if (arguments.size() == 3 && arguments[1] == L"inside") return run_inside(arguments[2]);
    if (arguments.size() < 3) return 1;
    closed_file = arguments[2];
    const std::wstring_view option = arguments.size() > 3 ? arguments[3] : std::wstring_view();
    window_kind kind;
    if (option == L"children" && arguments.size() == 5) start_children(std::stoi(arguments[4]));
    if (option == L"tool") kind.extended_style = WS_EX_TOOLWINDOW;
    if (option == L"class" && arguments.size() == 5) kind.class_name = arguments[4].c_str();
    if (option == L"frame") kind.class_name = L"ApplicationFrameWindow";
    return run_window(arguments[1].c_str(), kind, option == L"frame");
}
