// Start with Windows: a value of the user's own Run key that names this program.
#pragma once

#include <system_error>

namespace corvane::platform {

struct autostart_status {
    bool available = false;   // the system has the setting at all (Windows)
    bool enabled = false;     // it names this very program file
    bool wrong_type = false;  // a value is there but holds no text (a number, bytes): off
};

// Reads the setting. Throws std::system_error when it cannot be read.
autostart_status read_autostart();

// Writes the value (`enabled`) or removes it; the system's error when that fails, and
// std::errc::not_supported where the setting is not available.
std::error_code write_autostart(bool enabled);

}  // namespace corvane::platform
