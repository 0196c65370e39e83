// Private to the Windows layer and its tests: the system calls of the window pass that Wine
// answers differently from Windows, each replaceable so that both answers are tested.
#pragma once

#include <optional>

#include "platform/win32_windows.hpp"

namespace corvane::platform::win32 {

// Whether the window manager hides the window although it is visible (a suspended store app,
// a window on another virtual desktop): DWMWA_CLOAKED. Nothing where the manager cannot say
// (no composition; Wine).
using cloak_query = std::optional<bool> (*)(HWND window);

std::optional<bool> dwm_cloaked(HWND window);

// Puts `query` in place of the one desktop_windows asks; answers the one it replaced.
cloak_query replace_cloak_query(cloak_query query);

}  // namespace corvane::platform::win32
