// Private to the Windows layer and its tests: what the icon's hidden window answers to.
#pragma once

#include "platform/win32_windows.hpp"

namespace corvane::platform::tray {

// The hidden window that owns the icon and its menu, one per running Corvane.
inline constexpr wchar_t WINDOW_CLASS[] = L"CorvaneNotificationIcon";

// The message the shell sends for the icon's mouse and keyboard events.
inline constexpr UINT ICON_EVENT = WM_APP + 1;

// The menu's commands, as WM_COMMAND carries them.
inline constexpr UINT OPEN_PAGE = 1;
inline constexpr UINT SHOW_LOG = 2;
inline constexpr UINT QUIT = 3;

}  // namespace corvane::platform::tray
