// Conversions, error mapping and the handle-level queries shared by the Windows layer.
#include <algorithm>
#include <limits>
#include <system_error>

#include "platform/win32_windows.hpp"

namespace corvane::platform::win32 {
namespace {

// 1601-01-01 to 1970-01-01 in 100 ns ticks.
constexpr std::uint64_t EPOCH_OFFSET_TICKS = 116444736000000000ULL;
constexpr double TICKS_PER_SECOND = 1e7;

// Win32 takes these lengths as int. A longer text is cut at 2147483647 units, since a wrapped
// length could be negative, and -1 would mean "read up to the terminator".
int clamped_size(std::size_t size) {
    return static_cast<int>(std::min<std::size_t>(size, std::numeric_limits<int>::max()));
}

}  // namespace

std::string utf8(std::wstring_view text) {
    // The conversion call rejects a length of 0, so empty text is answered here.
    if (text.empty()) return {};
    const int length = clamped_size(text.size());
    // With no output buffer the call only counts bytes. The length is explicit, so the count has
    // no terminator in it and fits the string exactly.
    const int needed =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(needed > 0 ? needed : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), needed, nullptr, nullptr);
    return out;
}

std::wstring wide(std::string_view text) {
    if (text.empty()) return {};
    const int length = clamped_size(text.size());
    const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(needed > 0 ? needed : 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), needed);
    return out;
}

double tick_seconds(std::uint64_t ticks) {
    return static_cast<double>(ticks) / TICKS_PER_SECOND;
}

// Both sides become double before the subtraction, so a time before 1970 comes out negative where
// unsigned ticks would wrap: 116444736010000000 gives 1.0, and 0 gives -11644473600.
double epoch_seconds(std::uint64_t ticks) {
    return (static_cast<double>(ticks) - static_cast<double>(EPOCH_OFFSET_TICKS)) /
           TICKS_PER_SECOND;
}

std::uint64_t ticks_of(const FILETIME& time) {
    // The cast comes before the shift, as a 32-bit value cannot be shifted by 32. High 1 and low 5
    // give 4294967301.
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

std::wstring_view file_name(std::wstring_view path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    // The result points into the caller's text and must not outlive it. A path ending in a
    // separator gives an empty name.
    return slash == std::wstring_view::npos ? path : path.substr(slash + 1);
}

std::wstring expanded_environment(std::wstring_view text) {
    const std::wstring source(text);
    if (source.find(L'%') == std::wstring::npos) return source;
    const DWORD needed = ExpandEnvironmentStringsW(source.c_str(), nullptr, 0);
    if (needed == 0) return source;
    std::wstring out(needed, L'\0');
    const DWORD written = ExpandEnvironmentStringsW(source.c_str(), out.data(), needed);
    // The variables may change between the two calls. A result above `needed` means the text no
    // longer fitted, so the source is returned.
    if (written == 0 || written > needed) return source;
    // The count includes the terminator, which must not stay in the string.
    out.resize(written - 1);
    return out;
}

bool same_name(std::wstring_view left, std::wstring_view right) {
    return CompareStringOrdinal(left.data(), clamped_size(left.size()), right.data(),
                                clamped_size(right.size()), TRUE) == CSTR_EQUAL;
}

std::unexpected<failure> fail_with(DWORD code, std::string detail) {
    switch (code) {
        // OpenProcess answers ERROR_INVALID_PARAMETER, not a not-found code, for an id that
        // names no process.
        case ERROR_INVALID_PARAMETER: return fail(failure_kind::gone, code, std::move(detail));
        case ERROR_ACCESS_DENIED: return fail(failure_kind::access_denied, code, std::move(detail));
        default: return fail(failure_kind::other, code, std::move(detail));
    }
}

std::unexpected<failure> fail_on(HANDLE process, DWORD code, std::string detail) {
    // TerminateProcess on a process that has already exited answers ERROR_ACCESS_DENIED, and
    // queries on it may fail in other ways: an exit is what they all mean.
    if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
        return fail(failure_kind::gone, code, std::move(detail));
    }
    return fail_with(code, std::move(detail));
}

result<owned_handle> open_process(DWORD access, DWORD pid) {
    HANDLE opened = OpenProcess(access, FALSE, pid);
    if (opened == nullptr) return fail_with(GetLastError(), "OpenProcess");
    return owned_handle(opened, &::CloseHandle);
}

result<std::wstring> image_path(HANDLE process) {
    // Paths may exceed MAX_PATH; the size in and out counts characters without the terminator.
    std::wstring path(MAX_PATH, L'\0');
    // The buffer doubles from 260 until the path fits; the last try is at 33280, the first size
    // past the limit below.
    for (;;) {
        // Set anew on each turn, because the call writes to it.
        DWORD size = static_cast<DWORD>(path.size());
        if (QueryFullProcessImageNameW(process, 0, path.data(), &size)) {
            path.resize(size);
            return path;
        }
        const DWORD code = GetLastError();
        if (code != ERROR_INSUFFICIENT_BUFFER || path.size() >= 32768) {
            return fail_on(process, code, "QueryFullProcessImageNameW");
        }
        path.resize(path.size() * 2);
    }
}

result<std::uint64_t> creation_ticks(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        return fail_on(process, GetLastError(), "GetProcessTimes");
    }
    return ticks_of(created);
}

MEMORYSTATUSEX memory_status() {
    MEMORYSTATUSEX status{};
    // The call fails unless the structure's size is filled in first.
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                "GlobalMemoryStatusEx");
    }
    return status;
}

}  // namespace corvane::platform::win32
