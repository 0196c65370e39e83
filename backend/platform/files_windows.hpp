// Private to the Windows layer: what an opened front-end path must be, judged from its handle.
#pragma once

#include "platform/win32_windows.hpp"

namespace corvane::platform::win32 {

// Whether a handle with these attributes (GetFileInformationByHandle) and this type
// (GetFileType) may be used on the way to a front-end file: never a reparse point (a symbolic
// link, a junction), a folder where `folder` asks for one, otherwise a file on disk (no pipe,
// console or device). Wine cannot make links, so its tests check the facts here.
bool is_served_kind(DWORD attributes, DWORD file_type, bool folder);

}  // namespace corvane::platform::win32
