// Private to the Windows layer: the NTSTATUS codes its Native API calls are checked for, which
// winternl.h leaves out.
#pragma once

#include "platform/win32_windows.hpp"

// After windows.h, which the line above brings in.
#include <winternl.h>

namespace corvane::platform::win32 {

inline constexpr NTSTATUS STATUS_INVALID_INFO_CLASS_CODE = static_cast<NTSTATUS>(0xC0000003L);
inline constexpr NTSTATUS STATUS_INFO_LENGTH_MISMATCH_CODE = static_cast<NTSTATUS>(0xC0000004L);

}  // namespace corvane::platform::win32
