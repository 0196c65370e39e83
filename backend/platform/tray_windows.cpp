// The icon lives on a thread of its own with a hidden window that receives the shell's
// events, the menu's commands, the session's end and the quit message; the actions run on
// that thread.
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "platform/tray.hpp"
#include "platform/tray_windows.hpp"

// After windows.h, which the line above brings in.
#include <windowsx.h>

namespace corvane::platform {
namespace tray {
namespace {

BOOL shell_notify(DWORD message, NOTIFYICONDATAW* data) {
    return Shell_NotifyIconW(message, data);
}

std::atomic<notify_call> current_notify{&shell_notify};

struct announcements {
    std::mutex lock;
    std::condition_variable changed;
    std::uint64_t count = 0;
};

announcements& taskbars() {
    static announcements instance;
    return instance;
}

}  // namespace

notify_call replace_notify_call(notify_call call) {
    return current_notify.exchange(call);
}

std::uint64_t taskbars_announced() {
    auto& t = taskbars();
    const std::lock_guard guard(t.lock);
    return t.count;
}

bool wait_for_taskbar_after(std::uint64_t seen, std::chrono::milliseconds limit) {
    auto& t = taskbars();
    std::unique_lock guard(t.lock);
    return t.changed.wait_for(guard, limit, [&] { return t.count > seen; });
}

}  // namespace tray

namespace {

constexpr UINT ICON_ID = 1;
constexpr WORD ICON_RESOURCE = 1;  // the program's own icon, from its resource script
constexpr UINT_PTR RETRY_TIMER = 1;
// Early at sign-in the taskbar may not be there yet; the add is tried again this often
// until it is, or until the taskbar announces itself.
constexpr UINT RETRY_PERIOD_MS = 1000;

struct tray_state {
    tray_actions actions;
    std::thread thread;
    std::atomic<HWND> window = nullptr;
    // Explorer announces a new taskbar (after a restart of Explorer) with this message; every
    // icon has to be added again then.
    UINT taskbar_created = 0;
    UINT quit_message = 0;
    HICON icon = nullptr;  // the one the shell shows, released when replaced
};

tray_state& state() {
    static tray_state instance;
    return instance;
}

BOOL notify(DWORD message, NOTIFYICONDATAW* data) {
    return tray::current_notify.load()(message, data);
}

NOTIFYICONDATAW icon_data(HWND window) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = ICON_ID;
    return data;
}

// The small icon's size at the DPI of the window's monitor, so that 125 % and 150 % scaling
// get an image drawn for them rather than a 16 px one stretched.
HICON load_icon_for(HWND window) {
    const UINT dpi = GetDpiForWindow(window);
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(ICON_RESOURCE),
                                         IMAGE_ICON, GetSystemMetricsForDpi(SM_CXSMICON, dpi),
                                         GetSystemMetricsForDpi(SM_CYSMICON, dpi),
                                         LR_DEFAULTCOLOR));
}

bool add_icon(HWND window) {
    auto& s = state();
    NOTIFYICONDATAW data = icon_data(window);
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    data.uCallbackMessage = tray::ICON_EVENT;
    data.hIcon = load_icon_for(window);
    wcscpy_s(data.szTip, L"Corvane");
    // An add that timed out while the shell was busy may have gone through all the same; the
    // shell then takes the icon as a change.
    const bool added = notify(NIM_ADD, &data) != FALSE || notify(NIM_MODIFY, &data) != FALSE;
    if (!added) {
        DestroyIcon(data.hIcon);
        return false;
    }
    if (s.icon != nullptr) DestroyIcon(s.icon);
    s.icon = data.hIcon;
    // Version 4 sends WM_CONTEXTMENU for the menu, with the cursor's position in wParam.
    data.uVersion = NOTIFYICON_VERSION_4;
    notify(NIM_SETVERSION, &data);
    return true;
}

void add_icon_or_retry(HWND window) {
    if (add_icon(window)) {
        KillTimer(window, RETRY_TIMER);
        return;
    }
    SetTimer(window, RETRY_TIMER, RETRY_PERIOD_MS, nullptr);
}

void remove_icon(HWND window) {
    NOTIFYICONDATAW data = icon_data(window);
    notify(NIM_DELETE, &data);
}

// The menu as the shell's guidelines want it: the window in front first, so the menu closes
// when the user clicks elsewhere, and a message after it so it closes at once; then the focus
// back to the notification area, where a keyboard user left it.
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
    NOTIFYICONDATAW data = icon_data(window);
    notify(NIM_SETFOCUS, &data);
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

void count_taskbar() {
    auto& t = tray::taskbars();
    {
        const std::lock_guard guard(t.lock);
        ++t.count;
    }
    t.changed.notify_all();
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    const auto& s = state();
    if (message == tray::ICON_EVENT) {
        switch (LOWORD(lparam)) {
            case WM_CONTEXTMENU:
                show_menu(window, {GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)});
                return 0;
            case WM_LBUTTONDBLCLK:
            case NIN_KEYSELECT: run_command(window, tray::OPEN_PAGE); return 0;
        }
        return 0;
    }
    if (message == s.taskbar_created && message != 0) {
        count_taskbar();
        add_icon_or_retry(window);
        return 0;
    }
    if (message == s.quit_message && message != 0) {
        run_command(window, tray::QUIT);
        return 0;
    }
    switch (message) {
        case WM_COMMAND: run_command(window, LOWORD(wparam)); return 0;
        case WM_TIMER:
            if (wparam == RETRY_TIMER) add_icon_or_retry(window);
            return 0;
        // Cleaning up waits for WM_ENDSESSION: the session's end may still be cancelled.
        case WM_QUERYENDSESSION: return TRUE;
        case WM_ENDSESSION:
            if (wparam != FALSE) {
                remove_icon(window);
                s.actions.end_session();
            }
            return 0;
        // What taskkill without /f sends to ask a program to quit.
        case WM_CLOSE: run_command(window, tray::QUIT); return 0;
        case tray::STOP: DestroyWindow(window); return 0;
        case WM_DESTROY:
            remove_icon(window);
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// The thread's whole life: the window, the icon, then messages until the window is gone.
void serve_icon(std::promise<bool>& shown) {
    auto& s = state();
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = tray::WINDOW_CLASS;
    RegisterClassExW(&window_class);
    // A top-level window that is never shown; a message-only window would not receive the
    // broadcasts that announce a new taskbar and the session's end.
    const HWND window = CreateWindowExW(0, tray::WINDOW_CLASS, L"Corvane", WS_OVERLAPPED, 0, 0, 0,
                                        0, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) {
        shown.set_value(false);
        return;
    }
    s.window = window;
    s.taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
    s.quit_message = RegisterWindowMessageW(tray::QUIT_MESSAGE);
    // An elevated Corvane would otherwise never hear these from the shell or Setup, which run
    // with the user's ordinary rights (User Interface Privilege Isolation).
    ChangeWindowMessageFilterEx(window, s.taskbar_created, MSGFLT_ALLOW, nullptr);
    ChangeWindowMessageFilterEx(window, s.quit_message, MSGFLT_ALLOW, nullptr);
    shown.set_value(true);
    add_icon_or_retry(window);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    if (s.icon != nullptr) DestroyIcon(s.icon);
    s.icon = nullptr;
    s.window = nullptr;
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
    if (const HWND window = s.window; window != nullptr) PostMessageW(window, tray::STOP, 0, 0);
    s.thread.join();
}

}  // namespace corvane::platform
