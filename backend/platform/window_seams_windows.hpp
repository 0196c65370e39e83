// Private to the Windows layer and its tests: the system calls of the window pass that Wine
// answers differently from Windows, and the program label's read, each replaceable so that
// both answers are tested, and a read that never returns.
#pragma once

#include <optional>
#include <string>

#include "platform/desktop.hpp"

#include "platform/win32_windows.hpp"

namespace corvane::platform::win32 {

// Whether the window manager hides the window although it is visible (a suspended store app,
// a window on another virtual desktop): DWMWA_CLOAKED. Nothing where the manager cannot say
// (no composition; Wine).
using cloak_query = std::optional<bool> (*)(HWND window);

std::optional<bool> dwm_cloaked(HWND window);

// Puts `query` in place of the one desktop_windows asks; answers the one it replaced.
cloak_query replace_cloak_query(cloak_query query);

// Reads the label of one program file from its version resource; may take as long as the
// file's volume does.
using label_read = program_label (*)(const std::wstring& path);

program_label read_version_label(const std::wstring& path);

// Puts `read` in place of the one program_labels_of runs; answers the one it replaced.
label_read replace_label_read(label_read read);

}  // namespace corvane::platform::win32
