// The icon lives on a thread of its own with a hidden window that receives the shell's
// events and the menu's commands; the actions run on that thread.
#include <future>
#include <thread>

#include "platform/tray.hpp"
#include "platform/tray_windows.hpp"

// After windows.h, which the line above brings in.
#include <shellapi.h>
#include <windowsx.h>

namespace corvane::platform {
namespace {

constexpr UINT ICON_ID = 1;
constexpr WORD ICON_RESOURCE = 1;  // the program's own icon, from its resource script

struct tray_state {
    tray_actions actions;
    std::thread thread;
    HWND window = nullptr;
    // Explorer announces a new taskbar (after a restart of Explorer) with this message; every
    // icon has to be added again then.
    UINT taskbar_created = 0;
};

tray_state& state() {
    static tray_state instance;
    return instance;
}

NOTIFYICONDATAW icon_data(HWND window) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = ICON_ID;
    return data;
}

bool add_icon(HWND window) {
    NOTIFYICONDATAW data = icon_data(window);
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    data.uCallbackMessage = tray::ICON_EVENT;
    data.hIcon = static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(ICON_RESOURCE), IMAGE_ICON,
                   GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    wcscpy_s(data.szTip, L"Corvane");
    const bool added = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    // Version 4 sends WM_CONTEXTMENU for the menu, with the cursor's position in wParam.
    data.uVersion = NOTIFYICON_VERSION_4;
    if (added) Shell_NotifyIconW(NIM_SETVERSION, &data);
    return added;
}

void remove_icon(HWND window) {
    NOTIFYICONDATAW data = icon_data(window);
    Shell_NotifyIconW(NIM_DELETE, &data);
}

// The menu as the shell's guidelines want it: the window in front first, so the menu closes
// when the user clicks elsewhere, and a message after it so it closes at once.
void show_menu(HWND window, POINT at) {
    const HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, tray::OPEN_PAGE, L"Open Corvane");
    AppendMenuW(menu, MF_STRING, tray::SHOW_LOG, L"Show log");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, tray::QUIT, L"Quit");
    SetMenuDefaultItem(menu, tray::OPEN_PAGE, FALSE);
    SetForegroundWindow(window);
    const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    TrackPopupMenuEx(menu, align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, at.x, at.y, window, nullptr);
    PostMessageW(window, WM_NULL, 0, 0);
    DestroyMenu(menu);
}

void run_command(HWND window, UINT command) {
    const auto& actions = state().actions;
    switch (command) {
        case tray::OPEN_PAGE: actions.open_page(); return;
        case tray::SHOW_LOG: actions.show_log(); return;
        case tray::QUIT:
            remove_icon(window);
            actions.quit();
            return;
    }
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == tray::ICON_EVENT) {
        switch (LOWORD(lparam)) {
            case WM_CONTEXTMENU:
                show_menu(window, {GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)});
                return 0;
            case WM_LBUTTONDBLCLK: run_command(window, tray::OPEN_PAGE); return 0;
        }
        return 0;
    }
    if (message == state().taskbar_created && message != 0) {
        add_icon(window);
        return 0;
    }
    switch (message) {
        case WM_COMMAND: run_command(window, LOWORD(wparam)); return 0;
        case WM_CLOSE: DestroyWindow(window); return 0;
        case WM_DESTROY:
            remove_icon(window);
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// The thread's whole life: the window, the icon, then messages until the window is gone.
void serve_icon(std::promise<bool>& shown) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = tray::WINDOW_CLASS;
    RegisterClassExW(&window_class);
    // A top-level window that is never shown; a message-only window would not receive the
    // broadcast that announces a new taskbar.
    const HWND window = CreateWindowExW(0, tray::WINDOW_CLASS, L"Corvane", WS_OVERLAPPED, 0, 0, 0,
                                        0, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) {
        shown.set_value(false);
        return;
    }
    state().window = window;
    state().taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
    shown.set_value(add_icon(window));
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

}  // namespace

bool start_tray(const tray_actions& actions) {
    auto& s = state();
    s.actions = actions;
    std::promise<bool> shown;
    auto answer = shown.get_future();
    s.thread = std::thread([&shown] { serve_icon(shown); });
    return answer.get();
}

void stop_tray() {
    auto& s = state();
    if (!s.thread.joinable()) return;
    if (s.window != nullptr) PostMessageW(s.window, WM_CLOSE, 0, 0);
    s.thread.join();
}

}  // namespace corvane::platform
