// Private to the Windows layer: the ids of the startup entries this account may switch, shared
// by the listing that gives them and the switch that reads them back.
#pragma once

#include <string_view>

namespace corvane::platform::win32 {

// A value of this account's Run key, and a file of this account's Startup folder; the value's
// or the file's name follows.
inline constexpr std::string_view USER_RUN_ID = "run:user:";
inline constexpr std::string_view USER_FOLDER_ID = "folder:user:";

}  // namespace corvane::platform::win32
