// Program labels from the version resource of the program file, read once per path: the
// listing asks for the same few hundred files on every refresh. The reads run on threads of
// their own, since a file on a network share that does not answer holds its reader until the
// system gives up on it, which a request must not wait for.
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/desktop.hpp"
#include "platform/window_seams_windows.hpp"

namespace corvane::platform {
namespace {

// Past this many paths the cache starts afresh, so a system that runs ever new program files
// (a build machine) cannot grow it without end.
constexpr std::size_t CACHE_LIMIT = 4096;
// Readers at once: a few stalled on a dead share leave the others reading.
constexpr std::size_t MAX_READERS = 4;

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

}  // namespace

namespace win32 {

program_label read_version_label(const std::wstring& path) {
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

namespace {

std::atomic<label_read> current_label_read{&read_version_label};

}  // namespace

label_read replace_label_read(label_read read) {
    return current_label_read.exchange(read);
}

}  // namespace win32

namespace {

// A file that cannot be read (denied, gone) is cached as unlabelled too: asking again would
// only fail as slowly again.
struct label_cache {
    std::mutex lock;
    std::condition_variable changed;
    std::unordered_map<std::string, program_label> labels;
    std::unordered_set<std::string> pending;  // queued or being read
    std::deque<std::string> queue;
    std::size_t readers = 0;
};

// Never destroyed: a reader may still be stalled in a read when the process exits.
label_cache& cache() {
    static auto* instance = new label_cache;
    return *instance;
}

void read_queued() {
    auto& c = cache();
    std::unique_lock guard(c.lock);
    while (!c.queue.empty()) {
        std::string path = std::move(c.queue.front());
        c.queue.pop_front();
        guard.unlock();
        program_label label = win32::current_label_read.load()(win32::wide(path));
        guard.lock();
        if (c.labels.size() >= CACHE_LIMIT) c.labels.clear();
        c.pending.erase(path);
        c.labels.insert_or_assign(std::move(path), std::move(label));
        c.changed.notify_all();
    }
    --c.readers;
}

// Called with the lock held.
void queue_read(label_cache& c, std::string_view path) {
    std::string key(path);
    if (c.labels.contains(key) || c.pending.contains(key)) return;
    c.pending.insert(key);
    c.queue.push_back(std::move(key));
    if (c.readers >= MAX_READERS) return;
    ++c.readers;
    std::thread(read_queued).detach();
}

}  // namespace

std::vector<program_label> program_labels_of(std::span<const std::string_view> executables,
                                             std::chrono::steady_clock::time_point deadline) {
    auto& c = cache();
    std::unique_lock guard(c.lock);
    for (const std::string_view path : executables) {
        if (!path.empty()) queue_read(c, path);
    }
    std::vector<program_label> labels;
    labels.reserve(executables.size());
    for (const std::string_view path : executables) {
        if (path.empty()) {
            labels.emplace_back();
            continue;
        }
        const std::string key(path);
        c.changed.wait_until(guard, deadline, [&] { return c.labels.contains(key); });
        const auto found = c.labels.find(key);
        labels.push_back(found != c.labels.end() ? found->second : program_label{});
    }
    return labels;
}

}  // namespace corvane::platform
