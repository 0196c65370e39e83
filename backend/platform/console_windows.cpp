// The console on Windows: one shared with a terminal, or the program's own after a start
// from Explorer, which closes with the program.
#include <io.h>

#include "platform/console.hpp"
#include "platform/win32_windows.hpp"

namespace corvane::platform {

bool console_is_own() {
    DWORD processes[2] = {};
    return GetConsoleProcessList(processes, 2) == 1;
}

void prepare_console() {
    SetConsoleOutputCP(CP_UTF8);
    if (!console_is_own()) return;
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(input, &mode)) return;
    // ENABLE_EXTENDED_FLAGS must accompany the change, or QuickEdit's bit is not applied.
    SetConsoleMode(input,
                   (mode & ~static_cast<DWORD>(ENABLE_QUICK_EDIT_MODE)) | ENABLE_EXTENDED_FLAGS);
}

void hide_console() {
    if (!console_is_own()) return;
    if (const HWND window = GetConsoleWindow()) ShowWindow(window, SW_HIDE);
}

// A console window starts a new line at "\n" by itself (ENABLE_PROCESSED_OUTPUT), so records
// go out as the log file has them.
void write_console(std::FILE* stream, std::string_view text) {
    const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (file == INVALID_HANDLE_VALUE) return;
    std::string_view rest = text;
    while (!rest.empty()) {
        DWORD written = 0;
        if (!WriteFile(file, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr) ||
            written == 0) {
            return;
        }
        rest.remove_prefix(written);
    }
}

}  // namespace corvane::platform
