// Where what the program says reaches the person who started it: the console of the terminal
// it was started from, the files or pipes its standard handles lead to (a script, CI), or,
// after a start from Explorer, the Start menu or the Run value, only a message box.
#pragma once

#include <cstdio>
#include <functional>
#include <string_view>

namespace corvane::platform {

// Made once at start, before anything is written. On Windows the program is a GUI-subsystem
// program, for which the system makes no console: it attaches to the console of the terminal
// that started it, if there is one, and writes there unless its standard handles were
// redirected. Nothing to do on Linux, where standard error is always there.
void connect_output();

// Shows a start failure to someone who reads neither a console nor a redirected handle: a
// message box with `text`, returning once it is closed. Nothing otherwise, and on Linux, so a
// start from a terminal or a script never waits on anyone.
void show_start_failure(std::string_view text);

// `stop` runs when Ctrl+C or Ctrl+Break is pressed in the attached console, or the console is
// closed; the system's notice is answered only once `stop` has returned, since after a close
// the system ends the process as soon as it is answered. An empty `stop` takes it back, once
// any call in progress has returned. Nothing on Linux, where those end the process.
void on_console_stop(std::function<void()> stop);

// Writes all of `text` to the system file behind `stream` (stdout or stderr: where
// connect_output pointed them), without the C library's stream lock, so a write that blocks
// cannot stall the process's exit. Text for a console goes in as UTF-16, whatever the
// console's code page. Failures are ignored.
void write_console(std::FILE* stream, std::string_view text);

}  // namespace corvane::platform
