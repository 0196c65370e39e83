// Private to the Windows layer: whether a startup command runs a given program file, read the
// way the shell reads a command line, on the text itself.
#pragma once

#include <string_view>

namespace corvane::platform::win32 {

// Whether `command` (its environment variables already expanded) runs `program`, a full path:
// a quoted first part or a first part up to a blank that names it (with or without ".exe"),
// or its very path unquoted though it holds blanks, as CreateProcess tries it; a first part
// without a folder names it by file name, since the shell finds such a program on its path.
bool command_runs(std::wstring_view command, std::wstring_view program);

}  // namespace corvane::platform::win32
