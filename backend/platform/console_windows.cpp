// The console on Windows. corvane.exe is a GUI-subsystem program, so the system never makes a
// console (nor, on Windows 11, a terminal window) for it: started from Explorer, the Start
// menu or the Run value it has none, and started from a terminal it attaches to that
// terminal's console.
#include <io.h>

#include <atomic>
#include <mutex>
#include <string>

#include "platform/console.hpp"
#include "platform/win32_windows.hpp"

namespace corvane::platform {
namespace {

enum class output_kind { console, redirected, none };

// Until connect_output has looked, nothing is taken for unread: no box before that.
std::atomic<output_kind> connected{output_kind::redirected};

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != FALSE;
}

// A handle that a script or a parent program redirected: a file, a pipe, or a device that is
// no console (NUL).
bool redirected(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    switch (GetFileType(handle)) {
        case FILE_TYPE_DISK:
        case FILE_TYPE_PIPE: return true;
        case FILE_TYPE_CHAR: return !is_console(handle);
        default: return false;
    }
}

// The console's own output buffer in place of a standard handle that leads nowhere; the
// handle stays open for the life of the process.
void write_to_console(DWORD which) {
    const HANDLE output =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (output != INVALID_HANDLE_VALUE) SetStdHandle(which, output);
}

HANDLE handle_of(std::FILE* stream) {
    if (stream == stdout) return GetStdHandle(STD_OUTPUT_HANDLE);
    if (stream == stderr) return GetStdHandle(STD_ERROR_HANDLE);
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

void write_all(HANDLE file, std::string_view text) {
    while (!text.empty()) {
        DWORD written = 0;
        if (!WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
            written == 0) {
            return;
        }
        text.remove_prefix(written);
    }
}

// A console shows UTF-16 as it is, whichever code page its output is set to; the terminal's
// code page is its user's, and stays as it is.
void write_all_to_console(HANDLE console, std::string_view text) {
    const std::wstring wide = win32::wide(text);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
        DWORD written = 0;
        if (!WriteConsoleW(console, rest.data(), static_cast<DWORD>(rest.size()), &written,
                           nullptr) ||
            written == 0) {
            return;
        }
        rest.remove_prefix(written);
    }
}

std::mutex stop_lock;
std::function<void()> stop_action;

// Runs on a thread the system starts for each notice. A notice after the action was taken
// back goes on to the default handler, which ends the process.
BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT: {
            const std::lock_guard guard(stop_lock);
            if (!stop_action) return FALSE;
            stop_action();
            return TRUE;
        }
        default: return FALSE;
    }
}

}  // namespace

void connect_output() {
    const bool output_redirected = redirected(GetStdHandle(STD_OUTPUT_HANDLE));
    const bool error_redirected = redirected(GetStdHandle(STD_ERROR_HANDLE));
    // ERROR_ACCESS_DENIED: attached already. Wine attaches every program to its parent's
    // console, where Windows does so for console programs only.
    const bool attached =
        AttachConsole(ATTACH_PARENT_PROCESS) != FALSE || GetLastError() == ERROR_ACCESS_DENIED;
    if (!attached) {
        const bool redirected_at_all = output_redirected || error_redirected;
        connected = redirected_at_all ? output_kind::redirected : output_kind::none;
        return;
    }
    if (!output_redirected) write_to_console(STD_OUTPUT_HANDLE);
    if (!error_redirected) write_to_console(STD_ERROR_HANDLE);
    connected = output_kind::console;
}

void show_start_failure(std::string_view text) {
    if (connected != output_kind::none) return;
    MessageBoxW(nullptr, win32::wide(text).c_str(), L"Corvane",
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

void on_console_stop(std::function<void()> stop) {
    static std::once_flag installed;
    std::call_once(installed, [] { SetConsoleCtrlHandler(on_console_event, TRUE); });
    const std::lock_guard guard(stop_lock);
    stop_action = std::move(stop);
}

void write_console(std::FILE* stream, std::string_view text) {
    const HANDLE file = handle_of(stream);
    if (file == nullptr || file == INVALID_HANDLE_VALUE) return;
    if (is_console(file)) {
        write_all_to_console(file, text);
        return;
    }
    write_all(file, text);
}

}  // namespace corvane::platform
