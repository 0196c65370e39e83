// Program labels from the version resource of the program file, read once per path: the
// listing asks for the same few hundred files on every refresh.
#include <array>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/desktop.hpp"
#include "platform/win32_windows.hpp"

namespace corvane::platform {
namespace {

// Past this many paths the cache starts afresh, so a system that runs ever new program files
// (a build machine) cannot grow it without end.
constexpr std::size_t CACHE_LIMIT = 4096;

struct translation {
    WORD language;
    WORD code_page;
};

std::wstring string_value(const std::vector<std::byte>& data, const translation& in,
                          const wchar_t* name) {
    std::array<wchar_t, 80> key{};
    swprintf(key.data(), key.size(), L"\\StringFileInfo\\%04x%04x\\%ls", in.language, in.code_page,
             name);
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), key.data(), &value, &length) || length == 0) return {};
    // The length counts characters, the terminator included.
    std::wstring text(static_cast<const wchar_t*>(value), length);
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

// The languages the resource declares, then US English in Unicode and in Windows-1252, which
// programs that declare none most often carry.
std::vector<translation> translations_of(const std::vector<std::byte>& data) {
    std::vector<translation> found;
    void* table = nullptr;
    UINT size = 0;
    if (VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &table, &size)) {
        const auto* entries = static_cast<const translation*>(table);
        found.assign(entries, entries + size / sizeof(translation));
    }
    found.push_back({0x0409, 0x04B0});
    found.push_back({0x0409, 0x04E4});
    return found;
}

program_label read_label(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return {};
    std::vector<std::byte> data(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return {};
    for (const translation& in : translations_of(data)) {
        const std::wstring description = string_value(data, in, L"FileDescription");
        const std::wstring company = string_value(data, in, L"CompanyName");
        if (description.empty() && company.empty()) continue;
        return {.description = win32::utf8(description), .company = win32::utf8(company)};
    }
    return {};
}

}  // namespace

// A file that cannot be read (denied, gone) is cached as unlabelled too: asking again would
// only fail as slowly again.
program_label program_label_of(std::string_view executable) {
    if (executable.empty()) return {};
    static std::mutex lock;
    static std::unordered_map<std::string, program_label> labels;
    std::string key(executable);
    {
        const std::lock_guard guard(lock);
        if (const auto found = labels.find(key); found != labels.end()) return found->second;
    }
    program_label label = read_label(win32::wide(executable));
    const std::lock_guard guard(lock);
    if (labels.size() >= CACHE_LIMIT) labels.clear();
    labels.emplace(std::move(key), label);
    return label;
}

}  // namespace corvane::platform
