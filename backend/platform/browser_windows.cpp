// The user's default browser through the shell's "open" verb.
#include "platform/browser.hpp"
#include "platform/win32_windows.hpp"

// After windows.h, which the line above brings in.
#include <objbase.h>
#include <shellapi.h>

namespace corvane::platform {

// The shell may hand the URL to a COM-based handler, so the calling thread initialises COM
// first, as ShellExecuteW asks. The launcher's answer is ignored by design.
void open_browser(const std::string& url) {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ShellExecuteW(nullptr, L"open", win32::wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    if (SUCCEEDED(com)) CoUninitialize();
}

}  // namespace corvane::platform
