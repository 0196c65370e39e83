// The console window the service was started in, and writes to it that bypass the C library.
#pragma once

#include <cstdio>
#include <string_view>

namespace corvane::platform {

// Whether the console belongs to this process alone, as when Explorer started it with a
// double-click; a terminal's console is shared with the shell. Always false on Linux.
bool console_is_own();

// Made once at start. On Windows an own console leaves QuickEdit (a selection there would
// pause every write to it), and every console shows UTF-8 text.
void prepare_console();

// Hides an own console window (the notification-area icon then stands for the program); a
// shared one stays as it is. Nothing on Linux.
void hide_console();

// Writes all of `text` to the system file behind `stream`, without the C library's stream
// lock, so a write that blocks cannot stall the process's exit. Failures are ignored.
void write_console(std::FILE* stream, std::string_view text);

}  // namespace corvane::platform
