// The mark is a mutex in the session's Local\ namespace named after the user's SID: the same
// user's starts in this session meet there, other sessions and other users have their own
// names. Its handle is kept until the process ends, which removes it.
#include <mutex>
#include <string>

#include "platform/accounts_windows.hpp"
#include "platform/instance_mark.hpp"
#include "platform/win32_windows.hpp"

// After windows.h, which the headers above bring in.
#include <sddl.h>

namespace corvane::platform {
namespace {

std::wstring own_sid_text() {
    const auto user = win32::token_user(GetCurrentProcess());
    if (!user) return {};
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(const_cast<std::byte*>(user->data()), &text)) return {};
    std::wstring sid(text);
    LocalFree(text);
    return sid;
}

bool claim() {
    const std::wstring sid = own_sid_text();
    if (sid.empty()) return false;
    const std::wstring name = L"Local\\Corvane-" + sid;
    // Never closed: the mark lasts as long as this process.
    const HANDLE mark = CreateMutexW(nullptr, FALSE, name.c_str());
    return mark != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
}

}  // namespace

bool instance_mark_held_elsewhere() {
    static std::once_flag once;
    static bool held = false;
    std::call_once(once, [] { held = claim(); });
    return held;
}

}  // namespace corvane::platform
