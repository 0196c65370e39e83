// The top-level windows of the user's desktop in one EnumWindows pass, and the close request
// posted to a program's windows.
#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop.hpp"
#include "platform/window_seams_windows.hpp"

// After windows.h, which the line above brings in.
#include <dwmapi.h>

namespace corvane::platform {
namespace win32 {
namespace {

std::atomic<cloak_query> current_cloak_query{&dwm_cloaked};

}  // namespace

std::optional<bool> dwm_cloaked(HWND window) {
    DWORD cloaked = 0;
    if (FAILED(DwmGetWindowAttribute(window, DWMWA_CLOAKED, &cloaked, sizeof cloaked))) {
        return std::nullopt;
    }
    return cloaked != 0;
}

cloak_query replace_cloak_query(cloak_query query) {
    return current_cloak_query.exchange(query);
}

}  // namespace win32

namespace {

BOOL CALLBACK collect(HWND window, LPARAM into) {
    try {
        reinterpret_cast<std::vector<HWND>*>(into)->push_back(window);
        return TRUE;
    } catch (...) {
        return FALSE;  // nothing may leave through the system's frame
    }
}

// The windows a user sees as a program's own are those the taskbar gives a button: shown,
// and either marked as an application window or owned by no other window (dialogs are) and no
// tool window (palettes, overlays); and not hidden by the window manager. A cloak query that
// cannot answer leaves the window shown.
bool shown_as_program_window(HWND window) {
    if (!IsWindowVisible(window)) return false;
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
    const bool application = (style & WS_EX_APPWINDOW) != 0;
    const bool tool = (style & WS_EX_TOOLWINDOW) != 0;
    if (!application && (tool || GetWindow(window, GW_OWNER) != nullptr)) return false;
    return !win32::current_cloak_query.load()(window).value_or(false);
}

std::wstring class_of(HWND window) {
    std::wstring name(256, L'\0');
    const int length = GetClassNameW(window, name.data(), static_cast<int>(name.size()));
    name.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return name;
}

// The shell's own windows: the desktop (Progman, and WorkerW behind the wallpaper), the
// taskbars, and Wine's own notification area. A close request there takes the desktop or the
// notification area away, or brings up the shut-down dialog, so none is ever a program's.
bool shell_window_class(std::wstring_view name) {
    for (const std::wstring_view shell :
         {L"Progman", L"WorkerW", L"Shell_TrayWnd", L"Shell_SecondaryTrayWnd",
          L"__winex11_standalone_tray"}) {
        if (name == shell) return true;
    }
    return false;
}

// A Store app's window is a frame of ApplicationFrameHost.exe (class ApplicationFrameWindow)
// around the app's own window (Windows.UI.Core.CoreWindow, of the app's process): the frame
// counts for the app inside it. A frame with no app inside (a suspended or minimised app has
// left it) is nobody's, so the host's own id never stands for all the apps it frames.
std::optional<DWORD> owner_of(HWND window, std::wstring_view window_class) {
    DWORD pid = 0;
    if (window_class != L"ApplicationFrameWindow") {
        if (GetWindowThreadProcessId(window, &pid) == 0) return std::nullopt;
        return pid;
    }
    for (HWND inside = FindWindowExW(window, nullptr, L"Windows.UI.Core.CoreWindow", nullptr);
         inside != nullptr;
         inside = FindWindowExW(window, inside, L"Windows.UI.Core.CoreWindow", nullptr)) {
        if (GetWindowThreadProcessId(inside, &pid) != 0) return pid;
    }
    return std::nullopt;
}

struct listed_window {
    HWND handle = nullptr;
    DWORD pid = 0;
};

// The top-level windows of this desktop, read in one pass; the calls that follow may meet a
// window destroyed since, which then fails them harmlessly.
std::vector<listed_window> program_windows() {
    std::vector<HWND> all;
    all.reserve(512);
    EnumWindows(collect, reinterpret_cast<LPARAM>(&all));
    std::vector<listed_window> listed;
    for (const HWND window : all) {
        if (!shown_as_program_window(window)) continue;
        const std::wstring window_class = class_of(window);
        if (shell_window_class(window_class)) continue;
        const std::optional<DWORD> pid = owner_of(window, window_class);
        if (!pid) continue;
        listed.push_back({window, *pid});
    }
    return listed;
}

// For another process's window GetWindowTextW reads the title the system keeps and sends the
// window no message, so a hung program cannot stall the pass; GetWindowTextLengthW would.
std::string title_of(HWND window) {
    std::wstring title(512, L'\0');
    const int length = GetWindowTextW(window, title.data(), static_cast<int>(title.size()));
    title.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return win32::utf8(title);
}

}  // namespace

std::vector<desktop_window> desktop_windows() {
    std::vector<desktop_window> windows;
    for (const auto& window : program_windows()) {
        windows.push_back({.pid = window.pid,
                           .title = title_of(window.handle),
                           .hung = IsHungAppWindow(window.handle) != FALSE});
    }
    return windows;
}

// PostMessageW queues the request and returns, whatever the program then does; the first
// failure (a window of a program with higher rights refuses it) counts only when no window
// took the request.
result<std::size_t> ask_windows_to_close(pid_type pid) {
    std::size_t asked = 0;
    DWORD refused = ERROR_SUCCESS;
    for (const auto& window : program_windows()) {
        if (window.pid != pid) continue;
        if (PostMessageW(window.handle, WM_CLOSE, 0, 0)) {
            ++asked;
            continue;
        }
        const DWORD code = GetLastError();
        // A window destroyed since the pass is one fewer to close, not a failure.
        if (code != ERROR_INVALID_WINDOW_HANDLE && refused == ERROR_SUCCESS) refused = code;
    }
    if (asked == 0 && refused != ERROR_SUCCESS) {
        return win32::fail_with(refused, "PostMessageW(WM_CLOSE)");
    }
    return asked;
}

}  // namespace corvane::platform
