// Private to the Windows layer and its tests: what the icon's hidden window answers to, and
// the shell call it makes, replaceable so that a taskbar that is not there yet can be tested.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/win32_windows.hpp"

// After windows.h, which the line above brings in.
#include <shellapi.h>

namespace corvane::platform::tray {

// The hidden window that owns the icon and its menu, one per running Corvane.
inline constexpr wchar_t WINDOW_CLASS[] = L"CorvaneNotificationIcon";

// The registered message (RegisterWindowMessageW) that asks a running Corvane to quit, as
// Setup and the uninstaller send it to every window of WINDOW_CLASS: the same as "Quit".
inline constexpr wchar_t QUIT_MESSAGE[] = L"Corvane.Quit";

// The message the shell sends for the icon's mouse and keyboard events.
inline constexpr UINT ICON_EVENT = WM_APP + 1;

// stop_tray's own message: the icon and its window go, the service is told nothing.
inline constexpr UINT STOP = WM_APP + 2;

// The menu's commands, as WM_COMMAND carries them.
inline constexpr UINT OPEN_PAGE = 1;
inline constexpr UINT SHOW_LOG = 2;
inline constexpr UINT QUIT = 3;

// Shell_NotifyIconW, or a stand-in for it; answers the one it replaced.
using notify_call = BOOL (*)(DWORD message, NOTIFYICONDATAW* data);
notify_call replace_notify_call(notify_call call);

// How many times a new taskbar has been announced (TaskbarCreated) since the icon's window
// was made, and a wait until the count passes `seen` or `limit` has passed: a restarted shell
// shows itself so. Whether it did.
std::uint64_t taskbars_announced();
bool wait_for_taskbar_after(std::uint64_t seen, std::chrono::milliseconds limit);

}  // namespace corvane::platform::tray
