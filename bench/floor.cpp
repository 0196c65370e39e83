// The floor: the least work that yields the process listing's answer on Linux, in a warm loop.
//
// Per process it reads exactly what the listing needs (/proc/<pid>/stat, the exe link, the Uid
// line of /proc/<pid>/status), maps the owner with getpwuid_r (cached by uid across listings),
// keeps a CPU baseline per process instance across listings, sorts, and writes the same JSON
// records with a constant verdict to /dev/null. It prints its CPU time per listing as JSON.
//
//   floor [--seconds S] [--warmup N] [--iterations N]
//   floor --breakdown N   CPU time of each kind of read alone, as passes over every process
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json_out.hpp"

namespace {

constexpr std::size_t COMM_LIMIT = 15;  // TASK_COMM_LEN - 1: longer names are cut by the kernel

// Identifies one run of a process, not just its number. The kernel reuses pids, so the start time
// keeps a new process from being measured against the CPU figures of an ended one that had the
// same pid.
struct instance_key {
    long pid;
    unsigned long long start_ticks;
    bool operator==(const instance_key&) const = default;
};

// The multiplication spreads neighbouring pids apart before the start ticks are mixed in. Two keys
// that still hash alike cost only time, since the table compares both fields for equality.
struct key_hash {
    std::size_t operator()(const instance_key& k) const noexcept {
        return std::hash<unsigned long long>{}(static_cast<unsigned long long>(k.pid) * 1000003ULL ^
                                               k.start_ticks);
    }
};

// CPU time used so far, user and system together, and the monotonic moment it was read. Two such
// samples of one process instance give its CPU percentage over the time between them.
struct cpu_sample {
    double cpu_seconds;
    double at;
};

using baseline_table = std::unordered_map<instance_key, cpu_sample, key_hash>;

// Figures that stay the same for the whole run. main replaces these defaults before the first
// listing.
struct machine {
    double boot_time = 0.0;
    double ticks_per_second = 100.0;
    double page_size = 4096.0;
};

double monotonic_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// User and system time of this whole process. Time spent waiting or preempted does not count, so
// other load on the machine disturbs the figures less than wall time would.
double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Reads a small /proc file in one read; returns its length or -1.
ssize_t read_small(const char* path, char* buffer, std::size_t size) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    // One byte is held back for the terminator written below, which the callers that search the
    // buffer with strstr depend on. Content longer than the buffer is cut, not reported.
    const ssize_t n = read(fd, buffer, size - 1);
    close(fd);
    if (n >= 0) buffer[n] = '\0';
    return n;
}

// Seconds since the epoch at which the system booted, or 0 if the file or the line cannot be had.
// The newline in the search text ties the match to the start of a line, and the offset of 7 skips
// it together with "btime ".
double boot_time() {
    std::array<char, 8192> text{};
    if (read_small("/proc/stat", text.data(), text.size()) < 0) return 0.0;
    const char* line = std::strstr(text.data(), "\nbtime ");
    return line == nullptr ? 0.0 : std::strtod(line + 7, nullptr);
}

// comm is a view into the text given to parse_stat, so it is valid only while that buffer is left
// unchanged. listing copies it before the next process overwrites the buffer.
struct stat_fields {
    std::string_view comm;
    char state = '?';
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    unsigned long long start_ticks = 0;
    long long rss_pages = 0;
};

// Fields of /proc/<pid>/stat: the name sits in parentheses and may itself hold ") ".
bool parse_stat(std::string_view text, stat_fields& out) {
    // The first opening and the last closing parenthesis bound the name, whatever it contains: "42
    // (a) b) S 1" yields the name "a) b" and the state S.
    const std::size_t open_paren = text.find('(');
    const std::size_t close_paren = text.rfind(')');
    if (open_paren == std::string_view::npos || close_paren == std::string_view::npos ||
        close_paren + 2 >= text.size())
        return false;
    out.comm = text.substr(open_paren + 1, close_paren - open_paren - 1);
    const char* p = text.data() + close_paren + 2;
    const char* end = text.data() + text.size();
    out.state = *p;
    // Field 3 is the state; utime and stime are fields 14 and 15, starttime 22, rss 24.
    int field = 3;
    // Each turn skips the current field and the spaces after it, so that field is again the number
    // of the one p points at. Counting starts after the name, so spaces inside the name cannot
    // shift the numbers.
    while (p < end && field < 24) {
        while (p < end && *p != ' ') ++p;
        while (p < end && *p == ' ') ++p;
        ++field;
        unsigned long long value = 0;
        if (field == 14 || field == 15 || field == 22 || field == 24) {
            // Text that does not parse as an unsigned number, a minus sign included, leaves value
            // at 0.
            std::from_chars(p, end, value);
            if (field == 14) out.utime = value;
            if (field == 15) out.stime = value;
            if (field == 22) out.start_ticks = value;
            if (field == 24) out.rss_pages = static_cast<long long>(value);
        }
    }
    // A line that ended early never reaches field 24 and is rejected, so the caller does not use
    // half-filled fields.
    return field == 24;
}

// The line holds the real, effective, saved and file system uids, separated by tabs. strtol stops
// at the first tab and so returns the real one. The result is -1 if the line is missing.
long real_uid(const char* status) {
    const char* line = std::strstr(status, "\nUid:\t");
    return line == nullptr ? -1 : std::strtol(line + 6, nullptr, 10);
}

// Owner names by uid, kept across listings: a handful of uids serve thousands of processes.
struct owner_cache {
    std::vector<std::pair<long, std::string>> known;
    std::vector<char> scratch = std::vector<char>(4096);

    // The reference points into known, so a later call that adds a name, or clearing the list, can
    // invalidate it: copy it at once, as listing does. A uid without an account is remembered with
    // an empty name and is not looked up again.
    const std::string& name_of(long uid) {
        for (const auto& [id, name] : known)
            if (id == uid) return name;
        passwd entry{};
        passwd* found = nullptr;
        std::string name;
        const int failed =
            getpwuid_r(static_cast<uid_t>(uid), &entry, scratch.data(), scratch.size(), &found);
        // pw_name points into scratch, which the next lookup overwrites, so the name is copied
        // here.
        if (failed == 0 && found != nullptr) name = found->pw_name;
        known.emplace_back(uid, std::move(name));
        return known.back().second;
    }
};

// The pids in ascending order, or none if /proc cannot be opened. A process may end before its
// files are read, so callers must expect those reads to fail.
std::vector<long> pids() {
    std::vector<long> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (const dirent* entry = readdir(proc)) {
        const char* name = entry->d_name;
        if (name[0] < '0' || name[0] > '9') continue;
        found.push_back(std::strtol(name, nullptr, 10));
    }
    closedir(proc);
    std::sort(found.begin(), found.end());
    return found;
}

// Builds one complete answer. baseline is both read and replaced: a process found in it gets a CPU
// percentage over the time since the previous listing, and one seen for the first time keeps the
// record's initial value.
std::string listing(const machine& m, baseline_table& baseline, owner_cache& owners) {
    struct sysinfo info {};
    sysinfo(&info);
    // totalram is counted in units of mem_unit bytes, so both are needed to get bytes.
    const double total_memory = static_cast<double>(info.totalram) * info.mem_unit;

    // Collects the samples of this pass alone, so processes that have ended drop out and the table
    // cannot grow from listing to listing. The extra 64 leaves room for newly started ones without
    // rehashing.
    baseline_table next;
    next.reserve(baseline.size() + 64);
    std::vector<record> records;
    char path[64];
    char stat_text[1024];
    char status_text[4096];
    char link[4096];

    for (const long pid : pids()) {
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        const ssize_t stat_length = read_small(path, stat_text, sizeof stat_text);
        if (stat_length <= 0) continue;
        stat_fields fields;
        if (!parse_stat({stat_text, static_cast<std::size_t>(stat_length)}, fields)) continue;
        if (fields.state == 'Z') continue;  // a zombie's figures count as gone: not listed

        record r;
        r.pid = pid;
        std::snprintf(path, sizeof path, "/proc/%ld/exe", pid);
        const ssize_t link_length = readlink(path, link, sizeof link);
        // readlink writes no terminator, so the length it returns marks the end. If the link
        // cannot be read, as for kernel threads or without the rights, the path stays empty and
        // the process is still listed.
        if (link_length > 0) r.executable.assign(link, static_cast<std::size_t>(link_length));

        r.name.assign(fields.comm);
        // A name of exactly 15 characters may have been cut. "systemd-journal" with an executable
        // ending in "/systemd-journald" becomes "systemd-journald". The prefix test below keeps
        // the name of a process that has renamed itself.
        if (r.name.size() == COMM_LIMIT && !r.executable.empty()) {
            const std::string_view base =
                std::string_view(r.executable).substr(r.executable.rfind('/') + 1);
            if (base.starts_with(r.name)) r.name.assign(base);
        }
        if (r.name.empty()) r.name = "unknown";

        std::snprintf(path, sizeof path, "/proc/%ld/status", pid);
        if (read_small(path, status_text, sizeof status_text) > 0) {
            const long uid = real_uid(status_text);
            if (uid >= 0) r.username = owners.name_of(uid);
        }

        // Start ticks count from boot: 12345 ticks at 100 per second is 123.45 s after boot_time.
        r.create_time = m.boot_time + static_cast<double>(fields.start_ticks) / m.ticks_per_second;
        const double cpu_seconds =
            static_cast<double>(fields.utime + fields.stime) / m.ticks_per_second;
        const double now = monotonic_seconds();
        const instance_key key{pid, fields.start_ticks};
        if (const auto earlier = baseline.find(key); earlier != baseline.end()) {
            const double elapsed = now - earlier->second.at;
            // Half a CPU second used over 2 s gives 25. The figure is not divided by the number of
            // processors, so two fully busy threads give about 200.
            if (elapsed > 0) r.cpu = 100.0 * (cpu_seconds - earlier->second.cpu_seconds) / elapsed;
        }
        next.emplace(key, cpu_sample{cpu_seconds, now});
        // 25600 resident pages of 4096 bytes are 100 MiB, which is about 1.22 percent of 8 GiB.
        r.mem = 100.0 * static_cast<double>(fields.rss_pages) * m.page_size / total_memory;
        records.push_back(std::move(r));
    }
    // Replaced only after the loop, which still looks up the earlier samples.
    baseline = std::move(next);

    // Highest CPU first, then highest memory. The sort is stable and the records arrive by
    // ascending pid, so full ties keep that order.
    std::stable_sort(records.begin(), records.end(), [](const record& a, const record& b) {
        if (a.cpu != b.cpu) return a.cpu > b.cpu;
        return a.mem > b.mem;
    });

    std::string out;
    out.reserve(records.size() * 400 + 2);
    out += '[';
    for (const record& r : records) {
        if (out.size() > 1) out += ',';
        append_record(out, r);
    }
    out += ']';
    return out;
}

// Relies on each record opening with its pid key. In valid JSON the quotes inside a string value
// are escaped, so a name containing this text does not match.
std::size_t record_count(const std::string& answer) {
    std::size_t count = 0;
    for (std::size_t at = answer.find("{\"pid\":"); at != std::string::npos;
         at = answer.find("{\"pid\":", at + 1))
        ++count;
    return count;
}

double seconds_of(const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

// One pass over every process doing a single kind of read, so each can be timed on its own.
double pass_seconds(const std::vector<long>& all, int kind) {
    char path[64];
    char text[4096];
    owner_cache owners;
    // Started after the cache has allocated its buffer. Formatting the paths is inside the timed
    // part, as it is in listing.
    const double start = process_cpu_seconds();
    for (const long pid : all) {
        // The numbers are positions in the names array of breakdown, so a change to one needs the
        // same change in the other.
        switch (kind) {
            case 0:
                std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
                read_small(path, text, sizeof text);
                break;
            case 1:
                std::snprintf(path, sizeof path, "/proc/%ld/exe", pid);
                if (readlink(path, text, sizeof text) < 0) text[0] = '\0';
                break;
            case 2:
                std::snprintf(path, sizeof path, "/proc/%ld/status", pid);
                read_small(path, text, sizeof text);
                break;
            case 3: {
                std::snprintf(path, sizeof path, "/proc/%ld/status", pid);
                if (read_small(path, text, sizeof text) > 0) owners.name_of(real_uid(text));
                owners.known.clear();  // the uncached cost: one account lookup per process
                break;
            }
            case 4: {
                struct stat info {};
                std::snprintf(path, sizeof path, "/proc/%ld", pid);
                stat(path, &info);
                break;
            }
            case 5:
                std::snprintf(path, sizeof path, "/proc/%ld/cmdline", pid);
                read_small(path, text, sizeof text);
                break;
            case 6:
                std::snprintf(path, sizeof path, "/proc/%ld/statm", pid);
                read_small(path, text, sizeof text);
                break;
        }
    }
    return process_cpu_seconds() - start;
}

// The stat read through descriptors kept open since an earlier listing: one pread per process
// in place of openat, read and close.
double pread_pass_seconds(const std::vector<long>& all) {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    // Raises the soft limit to the hard one, because this pass holds one descriptor per process at
    // the same time. The raised limit stays for the rest of the run. Files that still cannot be
    // opened are stored as -1 and skipped.
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    std::vector<int> fds;
    fds.reserve(all.size());
    char path[64];
    for (const long pid : all) {
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        fds.push_back(open(path, O_RDONLY | O_CLOEXEC));
    }
    char text[1024];
    const auto read_all = [&] {
        // Reading at offset 0 leaves the file position alone, so the same descriptor can be read
        // again without seeking.
        for (const int fd : fds)
            if (fd >= 0 && pread(fd, text, sizeof text, 0) < 0) text[0] = '\0';
    };
    read_all();  // the first read of each descriptor sets up its buffer, once for its lifetime
    const double start = process_cpu_seconds();
    read_all();
    const double spent = process_cpu_seconds() - start;
    for (const int fd : fds)
        if (fd >= 0) close(fd);
    return spent;
}

int breakdown(const machine& m, long iterations) {
    constexpr std::array<const char*, 7> names = {
        "stat",    "exe_link", "status", "status_and_uncached_owner", "stat_of_pid_folder",
        "cmdline", "statm"};
    std::array<double, names.size()> total{};
    double enumerate = 0.0;
    double kept_open = 0.0;
    double whole = 0.0;
    std::size_t count = 0;
    baseline_table baseline;
    owner_cache owners;
    // An untimed listing first, so that the timed ones find a filled baseline and cached owner
    // names.
    listing(m, baseline, owners);
    for (long i = 0; i < iterations; ++i) {
        double start = process_cpu_seconds();
        const std::vector<long> all = pids();
        enumerate += process_cpu_seconds() - start;
        count = all.size();
        for (std::size_t k = 0; k < names.size(); ++k)
            total[k] += pass_seconds(all, static_cast<int>(k));
        kept_open += pread_pass_seconds(all);
        start = process_cpu_seconds();
        listing(m, baseline, owners);
        whole += process_cpu_seconds() - start;
    }
    // Turns seconds summed over all rounds into microseconds per process, using the process count
    // of the last round. With 10 rounds and 200 processes the factor is 500, so a total of 0.02 s
    // prints as 10.
    const double per = 1e6 / static_cast<double>(iterations) / static_cast<double>(count);
    std::printf("{\"processes\":%zu,\"us_per_process\":{\"listing\":%.3f,\"enumerate\":%.3f", count,
                whole * per, enumerate * per);
    for (std::size_t k = 0; k < names.size(); ++k)
        std::printf(",\"%s\":%.3f", names[k], total[k] * per);
    std::printf(",\"stat_pread_kept_open\":%.3f", kept_open * per);
    std::printf("}}\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    double min_seconds = 2.0;
    long warmup = 3;
    long max_iterations = 1'000'000;
    // Options are read as pairs of name and value. A last option without a value is not looked at,
    // and unknown names are passed over silently.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        if (option == "--seconds") min_seconds = std::strtod(argv[i + 1], nullptr);
        if (option == "--warmup") warmup = std::strtol(argv[i + 1], nullptr, 10);
        if (option == "--iterations") max_iterations = std::strtol(argv[i + 1], nullptr, 10);
    }
    machine m;
    m.boot_time = boot_time();
    m.ticks_per_second = static_cast<double>(sysconf(_SC_CLK_TCK));
    m.page_size = static_cast<double>(sysconf(_SC_PAGESIZE));
    if (argc == 3 && std::string_view(argv[1]) == "--breakdown")
        return breakdown(m, std::strtol(argv[2], nullptr, 10));
    const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);

    baseline_table baseline;
    owner_cache owners;
    std::string answer;
    // Fills the baseline and the owner cache, so the measured loop shows the steady cost rather
    // than that of a first listing.
    for (long i = 0; i < warmup; ++i) answer = listing(m, baseline, owners);

    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const double cpu_start = process_cpu_seconds();
    const double wall_start = monotonic_seconds();
    long iterations = 0;
    // The time limit is CPU time, not wall time, and is checked between listings, so the last one
    // may overrun it. The test for zero iterations lets the first listing run even when the limit
    // is 0.
    while (iterations < max_iterations &&
           (iterations == 0 || process_cpu_seconds() - cpu_start < min_seconds)) {
        answer = listing(m, baseline, owners);
        if (write(sink, answer.data(), answer.size()) < 0) return 1;
        ++iterations;
    }
    // Both clocks are read before the results are formatted, which keeps the printing out of the
    // figures.
    const double cpu = process_cpu_seconds() - cpu_start;
    const double wall = monotonic_seconds() - wall_start;
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const double n = static_cast<double>(iterations);
    // Times are averages per listing in milliseconds, while records and bytes describe the last
    // answer alone.
    std::printf(
        "{\"iterations\":%ld,\"cpu_ms\":%.4f,\"user_ms\":%.4f,\"sys_ms\":%.4f,\"wall_ms\":%.4f,"
        "\"records\":%zu,\"bytes\":%zu}\n",
        iterations, 1e3 * cpu / n,
        1e3 * (seconds_of(after.ru_utime) - seconds_of(before.ru_utime)) / n,
        1e3 * (seconds_of(after.ru_stime) - seconds_of(before.ru_stime)) / n, 1e3 * wall / n,
        record_count(answer), answer.size());
    return 0;
}
