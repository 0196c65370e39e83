// COM work on a thread of its own: entering and leaving the apartment happens there only.
#include "platform/com_windows.hpp"

#include <exception>
#include <thread>

#include <objbase.h>

namespace corvane::platform::win32 {

void in_com_apartment(const std::function<void()>& work) {
    std::exception_ptr failed;
    std::thread([&] {
        if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {
            return;
        }
        try {
            work();
        } catch (...) {
            failed = std::current_exception();
        }
        CoUninitialize();
    }).join();
    if (failed) std::rethrow_exception(failed);
}

}  // namespace corvane::platform::win32
