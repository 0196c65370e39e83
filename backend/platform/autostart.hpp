// Start with Windows: a value of the user's own Run key that starts this program in the
// background at sign-in.
#pragma once

#include <system_error>

namespace corvane::platform {

struct autostart_status {
    bool available = false;   // the system has the setting at all (Windows)
    bool enabled = false;     // Windows starts this very program, in the background, at sign-in
    bool approved = true;     // false while Windows' own Startup apps holds that entry off
    bool fits = true;         // the command is short enough for Windows to run it at sign-in
    bool wrong_type = false;  // a value is there but holds no text (a number, bytes): off
};

// Reads the setting. Throws std::system_error when it cannot be read.
autostart_status read_autostart();

// Writes the value (`enabled`), switching the entry back on in Windows' Startup apps too, or
// removes it; the system's error when that fails, and std::errc::not_supported where the
// setting is not available.
std::error_code write_autostart(bool enabled);

}  // namespace corvane::platform
