// The user's default browser and Explorer, both through the shell's "open" verb.
#include "platform/browser.hpp"
#include "platform/win32_windows.hpp"

// After windows.h, which the line above brings in.
#include <objbase.h>
#include <shellapi.h>

namespace corvane::platform {

namespace {

// The shell may hand the target to a COM-based handler, so the calling thread initialises COM
// first, as ShellExecuteW asks. The launcher's answer is ignored by design.
void shell_open(const wchar_t* target) {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ShellExecuteW(nullptr, L"open", target, nullptr, nullptr, SW_SHOWNORMAL);
    if (SUCCEEDED(com)) CoUninitialize();
}

}  // namespace

void open_browser(const std::string& url) {
    shell_open(win32::wide(url).c_str());
}

void open_folder(const std::filesystem::path& folder) {
    shell_open(folder.c_str());
}

}  // namespace corvane::platform
