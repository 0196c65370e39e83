// TerminateProcess ends a program at once, with no chance to save; WM_CLOSE asks its windows.
#include "platform/host.hpp"
#include "platform/win32_windows.hpp"

namespace corvane::platform {

host_traits host() {
    return {
        .os = "windows",
        .termination = "immediate",
        .closes_windows = true,
        .restarts_shell = true,
        .shell_warning = "your taskbar, Start menu and desktop disappear until it starts again"};
}

// An administrator without elevation runs with a filtered token and the rights of a standard
// user, so membership of the group says nothing; the token's elevation does.
bool running_elevated() {
    HANDLE token_handle = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token_handle)) return false;
    const win32::owned_handle token(token_handle, &::CloseHandle);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size)) {
        return false;
    }
    return elevation.TokenIsElevated != 0;
}

}  // namespace corvane::platform
