// Private to the Windows layer: COM objects used for one piece of work, on a thread of its own
// in a single-threaded apartment, so that no request thread's COM state is ever touched and the
// objects that want an apartment (shell links) get one.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/win32_windows.hpp"

// After windows.h.
#include <oleauto.h>

namespace corvane::platform::win32 {

// Runs `work` on a new thread that has entered a single-threaded apartment, and waits for it;
// what `work` throws is thrown here. Without COM (CoInitializeEx failed) `work` does not run.
void in_com_apartment(const std::function<void()>& work);

// One reference to a COM object, released on every way out.
template <class T>
struct com_ptr {
    T* p = nullptr;
    com_ptr() = default;
    com_ptr(const com_ptr&) = delete;
    com_ptr& operator=(const com_ptr&) = delete;
    ~com_ptr() {
        if (p != nullptr) p->Release();
    }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
    // For the calls that hand out a new reference.
    T** put() { return &p; }
    void** put_void() { return reinterpret_cast<void**>(&p); }
};

// A BSTR owned for one call.
struct bstr {
    BSTR text = nullptr;
    bstr() = default;
    explicit bstr(std::wstring_view value)
        : text(SysAllocStringLen(value.data(), static_cast<UINT>(value.size()))) {}
    bstr(const bstr&) = delete;
    bstr& operator=(const bstr&) = delete;
    ~bstr() { SysFreeString(text); }
    std::wstring_view view() const { return {text, SysStringLen(text)}; }
};

}  // namespace corvane::platform::win32
