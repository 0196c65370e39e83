// Private to the Windows layer and its tests: where the shell is found and how it is started,
// each replaceable, since a test may neither end nor start the desktop's real shell.
#pragma once

#include <optional>

#include "platform/failure.hpp"
#include "platform/win32_windows.hpp"

namespace corvane::platform::win32 {

struct shell_seams {
    // The process of the shell now: the taskbar's window (Shell_TrayWnd), or the shell's
    // desktop window (GetShellWindow); nothing while there is none.
    std::optional<DWORD> (*find_shell)();
    // Starts the shell: %WINDIR%\explorer.exe, as the user, which becomes the shell when none
    // runs.
    result<bool> (*start_shell)();
    // Whether this process runs elevated (running_elevated), when a shell it started would
    // run elevated too. Wine runs every program so.
    bool (*elevated)();
};

shell_seams real_shell_seams();

// Puts `seams` in place of the ones in use; answers the ones replaced.
shell_seams replace_shell_seams(shell_seams seams);

}  // namespace corvane::platform::win32
