// The Windows baseline: opens every process with OpenProcess and reads what the listing needs
// (image path, times, working set, owner), builds the same JSON records, in a warm loop.
//
//   win_floor.exe [--seconds S] [--warmup N] [--iterations N]   prints one JSON line: mean CPU
//   and median wall time per listing
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// The Windows.h header must come before the headers that build on it.
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json_out.hpp"

namespace {

// One reading of a process: the CPU time it had used and the moment of the reading. There is no
// marker for a missing sample; a process without one has no entry in the table.
struct cpu_sample {
    double cpu_seconds;
    double at;
};

using baseline_table = std::map<std::pair<DWORD, std::uint64_t>, cpu_sample>;

// The counter's frequency is fixed while the system runs, so it is asked for once. The result
// counts from an arbitrary start and is good for differences only.
double seconds_now() {
    static const double frequency = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER t{};
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / frequency;
}

// Joins the two halves into one count of 100 ns units, which is why the callers multiply by 1e-7
// to get seconds.
std::uint64_t ticks(const FILETIME& t) {
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

double own_cpu_seconds() {
    FILETIME created{}, exited{}, kernel{}, user{};
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    return static_cast<double>(ticks(kernel) + ticks(user)) * 1e-7;
}

// Takes a length instead of relying on a terminator, so the result holds none. The first
// conversion call only measures, since one UTF-16 unit can need up to three bytes; the second one
// writes.
std::string utf8(const wchar_t* text, std::size_t length) {
    // The conversion call treats a length of 0 as an error, so empty text returns here.
    if (length == 0) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr,
                        nullptr);
    return out;
}

// Owner names by SID, kept across listings: a handful of accounts own every process, and a
// lookup costs more than all the other reads of a listing together.
struct owner_cache {
    std::vector<std::pair<std::vector<BYTE>, std::string>> known;

    std::string name_of(PSID sid) {
        for (const auto& [bytes, name] : known)
            if (EqualSid(const_cast<BYTE*>(bytes.data()), sid)) return name;
        std::array<wchar_t, 256> account{};
        std::array<wchar_t, 256> domain{};
        DWORD account_size = account.size();
        DWORD domain_size = domain.size();
        SID_NAME_USE use{};
        std::string name;
        // On success both sizes are lengths without the terminator, so they can be passed on as
        // they are. The result reads like "NT AUTHORITY\SYSTEM".
        if (LookupAccountSidW(nullptr, sid, account.data(), &account_size, domain.data(),
                              &domain_size, &use))
            name = utf8(domain.data(), domain_size) + "\\" + utf8(account.data(), account_size);
        const auto* first = static_cast<const BYTE*>(sid);
        // The SID is copied because the caller's lies in a buffer that ends with owner_of. A SID
        // without a name is stored with an empty string, which spares the costly lookup next time.
        known.emplace_back(std::vector<BYTE>(first, first + GetLengthSid(sid)), name);
        return name;
    }
};

// Returns an empty string when the token cannot be opened or read; the process is still listed,
// without an owner.
std::string owner_of(HANDLE process, owner_cache& owners) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
    // A SID has at most 15 sub-authorities, 8 + 15 * 4 = 68 bytes, so the token's user fits with
    // room to spare.
    std::array<BYTE, 256> buffer{};
    DWORD length = 0;
    std::string name;
    if (GetTokenInformation(token, TokenUser, buffer.data(), buffer.size(), &length))
        name = owners.name_of(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
    CloseHandle(token);
    return name;
}

// Taken before any process is opened, so it exceeds the record count by the number of processes
// that were skipped.
std::size_t snapshot_size = 0;  // processes the snapshot named in the last listing

// Names the processes from a snapshot, opens each for its figures and works out its CPU share
// against baseline, which it then replaces. The caller must pass the same baseline and owners each
// time, or every share lacks its earlier sample and every owner is looked up again.
std::string listing(baseline_table& baseline, owner_cache& owners, std::size_t& count) {
    MEMORYSTATUSEX memory{};
    // The call fails unless the structure states its own size first; the same holds for dwSize of
    // the snapshot entry below.
    memory.dwLength = sizeof memory;
    GlobalMemoryStatusEx(&memory);
    const auto total_memory = static_cast<double>(memory.ullTotalPhys);

    std::vector<std::pair<DWORD, std::string>> processes;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry))
        processes.emplace_back(entry.th32ProcessID,
                               utf8(entry.szExeFile, std::wcslen(entry.szExeFile)));
    CloseHandle(snapshot);
    // Pairs compare by pid first, which puts the records in pid order, and the stable sort further
    // down keeps that order for ties.
    std::sort(processes.begin(), processes.end());
    snapshot_size = processes.size();

    baseline_table next;
    std::vector<record> records;
    for (auto& [pid, name] : processes) {
        // The limited right is enough for the calls below and is granted for more processes than
        // the full query right. A process that still cannot be opened, or has ended since the
        // snapshot, is left out.
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        if (process == nullptr) continue;
        FILETIME created{}, exited{}, kernel{}, user{};
        PROCESS_MEMORY_COUNTERS counters{};
        if (!GetProcessTimes(process, &created, &exited, &kernel, &user) ||
            !GetProcessMemoryInfo(process, &counters, sizeof counters)) {
            CloseHandle(process);
            continue;
        }
        record r;
        r.pid = static_cast<long>(pid);
        r.name = name.empty() ? "unknown" : std::move(name);
        std::array<wchar_t, 1024> path{};
        DWORD path_size = path.size();
        // path_size goes in as the capacity and comes back as the length without the terminator.
        // On failure the executable stays as the record sets it.
        if (QueryFullProcessImageNameW(process, 0, path.data(), &path_size))
            r.executable = utf8(path.data(), path_size);
        r.username = owner_of(process, owners);
        // The figures are already in local variables, so the handle is not needed any further.
        CloseHandle(process);

        const std::uint64_t start = ticks(created);
        // FILETIME counts from 1601 and the record from 1970, so the distance is taken off:
        // 116444736010000000 gives 1.0. A start of 0 is kept apart because the unsigned
        // subtraction would wrap to a huge value.
        r.create_time =
            start == 0 ? 0.0 : static_cast<double>(start - 116444736000000000ULL) * 1e-7;
        const double cpu_seconds = static_cast<double>(ticks(kernel) + ticks(user)) * 1e-7;
        const double now = seconds_now();
        // The start time belongs to the key because Windows reuses pids: a new process under an
        // old pid finds no sample instead of another process's CPU time.
        const auto key = std::make_pair(pid, start);
        if (const auto earlier = baseline.find(key); earlier != baseline.end()) {
            const double elapsed = now - earlier->second.at;
            // The share is not divided by the number of cores: 3 s of CPU time within 2 s gives
            // 150.
            if (elapsed > 0) r.cpu = 100.0 * (cpu_seconds - earlier->second.cpu_seconds) / elapsed;
        }
        next.emplace(key, cpu_sample{cpu_seconds, now});
        r.mem = 100.0 * static_cast<double>(counters.WorkingSetSize) / total_memory;
        records.push_back(std::move(r));
    }
    // The table is replaced only after the loop, which still reads the old one. Since next holds
    // just the processes of this listing, ended ones drop out and the table does not grow without
    // end.
    baseline = std::move(next);
    std::stable_sort(records.begin(), records.end(), [](const record& a, const record& b) {
        if (a.cpu != b.cpu) return a.cpu > b.cpu;
        return a.mem > b.mem;
    });

    std::string out = "[";
    for (const record& r : records) {
        if (out.size() > 1) out += ',';
        append_record(out, r);
    }
    out += ']';
    count = records.size();
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    double min_seconds = 2.0;
    long warmup = 2;
    long max_iterations = 1'000'000;
    // Options come in pairs of name and value, so a last name without a value is ignored, and so
    // is a pair with an unknown name.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::wstring_view option = argv[i];
        if (option == L"--seconds") min_seconds = std::wcstod(argv[i + 1], nullptr);
        if (option == L"--warmup") warmup = std::wcstol(argv[i + 1], nullptr, 10);
        if (option == L"--iterations") max_iterations = std::wcstol(argv[i + 1], nullptr, 10);
    }
    baseline_table baseline;
    owner_cache owners;
    std::size_t count = 0;
    std::string answer;
    // These rounds leave samples in baseline and names in owners, so the timed ones compute real
    // CPU shares and seldom pay for an account lookup.
    for (long i = 0; i < warmup; ++i) answer = listing(baseline, owners, count);
    const double cpu_start = own_cpu_seconds();
    const double wall_start = seconds_now();
    long iterations = 0;
    std::vector<double> walls;  // the median resists the bursts of other work that Wine amplifies
    // The limit here is elapsed time. At least three rounds run even if the first exceeds it,
    // unless max_iterations is lower.
    while (iterations < max_iterations &&
           (iterations < 3 || seconds_now() - wall_start < min_seconds)) {
        const double started = seconds_now();
        answer = listing(baseline, owners, count);
        walls.push_back(seconds_now() - started);
        ++iterations;
    }
    const double n = static_cast<double>(iterations);
    // Sorting puts the median in the middle for the output below: with 5 rounds that is index 2,
    // and with 4 also index 2, the upper of the two middle values.
    std::sort(walls.begin(), walls.end());
    std::printf(
        "{\"iterations\":%ld,\"cpu_ms\":%.4f,\"wall_ms\":%.4f,\"records\":%zu,\"snapshot\":%zu,"
        "\"bytes\":%zu}\n",
        iterations, 1e3 * (own_cpu_seconds() - cpu_start) / n, 1e3 * walls[walls.size() / 2], count,
        snapshot_size, answer.size());
    return 0;
}
