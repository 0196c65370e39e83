// Machine figures and start-up services on Windows, all through the wide-character API.
#include <cstdlib>
#include <system_error>

#include "platform/system.hpp"
#include "platform/win32_windows.hpp"

// After windows.h, which the line above brings in.
#include <shlobj.h>
#include <winsock2.h>

namespace corvane::platform {
namespace {

[[noreturn]] void throw_last_error(const char* what) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

const wchar_t* wide_environment(const char* name) {
    return _wgetenv(win32::wide(name).c_str());
}

}  // namespace

// The kernel time that GetSystemTimes gives includes the idle time.
cpu_counters read_cpu_counters() {
    FILETIME idle{}, kernel{}, user{};
    if (!GetSystemTimes(&idle, &kernel, &user)) throw_last_error("GetSystemTimes");
    const std::uint64_t total = win32::ticks_of(kernel) + win32::ticks_of(user);
    return {.busy = total - win32::ticks_of(idle), .total = total};
}

double memory_used_percent() {
    const MEMORYSTATUSEX status = win32::memory_status();
    if (status.ullTotalPhys == 0) {
        throw std::system_error(ERROR_INVALID_DATA, std::system_category(), "no physical memory");
    }
    return 100.0 * static_cast<double>(status.ullTotalPhys - status.ullAvailPhys) /
           static_cast<double>(status.ullTotalPhys);
}

std::uint64_t total_memory_bytes() {
    return win32::memory_status().ullTotalPhys;
}

// GetModuleFileNameW truncates silently when the buffer is short (long paths), so the buffer
// grows until the answer fits with room to spare.
std::filesystem::path executable_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) throw_last_error("GetModuleFileNameW");
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::string error_text(const std::error_code& code) {
    if (code.category() != std::system_category()) return code.message();
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code.value()), 0, reinterpret_cast<wchar_t*>(&text), 0,
        nullptr);
    if (length == 0) return code.message();
    std::wstring_view words(text, length);
    // The table's messages end in a line break.
    while (!words.empty() &&
           (words.back() == L'\n' || words.back() == L'\r' || words.back() == L' ')) {
        words.remove_suffix(1);
    }
    std::string message = win32::utf8(words);
    LocalFree(text);
    return message;
}

std::optional<std::string> environment(const char* name) {
    const wchar_t* value = wide_environment(name);
    if (value == nullptr) return std::nullopt;
    return win32::utf8(value);
}

// An empty value names no folder, so it counts as unset.
std::optional<std::filesystem::path> environment_path(const char* name) {
    const wchar_t* value = wide_environment(name);
    if (value == nullptr || *value == L'\0') return std::nullopt;
    return std::filesystem::path(value);
}

std::filesystem::path home_folder() {
    if (const auto profile = environment_path("USERPROFILE")) return *profile;
    PWSTR known = nullptr;
    const HRESULT found = SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &known);
    std::filesystem::path home = SUCCEEDED(found) ? std::filesystem::path(known) : L"C:\\";
    CoTaskMemFree(known);
    return home;
}

std::FILE* open_for_append(const std::filesystem::path& file) {
    return _wfopen(file.c_str(), L"ab");
}

// The Windows heap and handle table need no preparation.
void tune_runtime() {}

std::tm local_time(std::time_t when) {
    std::tm local{};
    localtime_s(&local, &when);
    return local;
}

// On Windows SO_REUSEADDR would let a second listener take the port over, so it is never set;
// SO_EXCLUSIVEADDRUSE makes a second bind fail with WSAEADDRINUSE instead.
std::error_code make_listener_exclusive(std::intptr_t native_socket) {
    const BOOL on = TRUE;
    if (::setsockopt(static_cast<SOCKET>(native_socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                     reinterpret_cast<const char*>(&on), sizeof on) == 0) {
        return {};
    }
    return {WSAGetLastError(), std::system_category()};
}

// The socket may be in blocking mode, so the peek runs only once WSAPoll says a read would not
// block; a zero-length read then marks the peer's end of the stream.
bool peer_has_closed(std::intptr_t native_socket) {
    const auto socket = static_cast<SOCKET>(native_socket);
    WSAPOLLFD watched{.fd = socket, .events = POLLRDNORM, .revents = 0};
    if (WSAPoll(&watched, 1, 0) <= 0) return false;
    if ((watched.revents & (POLLHUP | POLLERR)) != 0) return true;
    char byte = 0;
    return recv(socket, &byte, 1, MSG_PEEK) <= 0;
}

}  // namespace corvane::platform
