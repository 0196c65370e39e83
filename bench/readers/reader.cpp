// The parts both Linux readers share; each reader differs only in how it reaches the files.
#include "reader.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace bench {
namespace {

// A comm of exactly this length may have been cut, so full_name looks at the program file for
// those alone.
constexpr std::size_t COMM_LIMIT = 15;  // TASK_COMM_LEN - 1

double seconds_of(const timespec& ts) {
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double seconds_of(const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

// User and system time of the whole process, all threads together, which is why it also covers the
// kernel's work on behalf of the listing.
double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return seconds_of(ts);
}

// Returns seconds since the Unix epoch, or 0.0 when /proc/stat cannot be read or holds no btime
// line in the bytes read. The array starts zeroed and the read leaves its last byte alone, so
// strstr finds a terminator. The 7 skips the newline and "btime " to land on the digits.
double boot_time() {
    std::array<char, 16384> text{};
    const int fd = open("/proc/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0.0;
    const ssize_t n = read(fd, text.data(), text.size() - 1);
    close(fd);
    if (n <= 0) return 0.0;
    const char* line = std::strstr(text.data(), "\nbtime ");
    return line == nullptr ? 0.0 : std::strtod(line + 7, nullptr);
}

// Counts the records by the text that opens each one, so the figure is right only as long as
// append_record writes the pid key first.
std::size_t record_count(const std::string& answer) {
    std::size_t count = 0;
    for (std::size_t at = answer.find("{\"pid\":"); at != std::string::npos;
         at = answer.find("{\"pid\":", at + 1))
        ++count;
    return count;
}

}  // namespace

machine read_machine() {
    struct sysinfo info {};
    sysinfo(&info);
    // The values follow the order of the fields in machine. totalram counts blocks of mem_unit
    // bytes: 4194304 blocks of 4096 bytes make 16 GiB.
    return {boot_time(), static_cast<double>(sysconf(_SC_CLK_TCK)),
            static_cast<double>(sysconf(_SC_PAGESIZE)),
            static_cast<double>(info.totalram) * info.mem_unit};
}

bool parse_stat(std::string_view text, stat_fields& out) {
    const std::size_t open_paren = text.find('(');
    // The search runs from the end because the name may hold a closing parenthesis itself: "42 (a)
    // b) S 1" yields the name "a) b" and the state S.
    const std::size_t close_paren = text.rfind(')');
    if (open_paren == std::string_view::npos || close_paren == std::string_view::npos ||
        close_paren + 2 >= text.size())
        return false;
    // This is a view into text, not a copy, so the caller's buffer must stay unchanged for as long
    // as the fields are in use.
    out.comm = text.substr(open_paren + 1, close_paren - open_paren - 1);
    const char* p = text.data() + close_paren + 2;
    const char* end = text.data() + text.size();
    out.state = *p;
    // Field 3 is the state; utime and stime are fields 14 and 15, starttime 22, rss 24.
    int field = 3;
    // Each pass steps over the current field and the spaces after it, then counts up, so p stands
    // at the start of the field that the number names. The first pass leaves the state and arrives
    // at field 4.
    while (p < end && field < 24) {
        while (p < end && *p != ' ') ++p;
        while (p < end && *p == ' ') ++p;
        ++field;
        unsigned long long value = 0;
        if (field != 14 && field != 15 && field != 22 && field != 24) continue;
        std::from_chars(p, end, value);
        if (field == 14) out.utime = value;
        if (field == 15) out.stime = value;
        if (field == 22) out.start_ticks = value;
        if (field == 24) out.rss_pages = static_cast<long long>(value);
    }
    return field == 24;
}

// A name of 15 bytes gives way to the file's name if that begins with it: "systemd-journal" with
// /usr/lib/systemd/systemd-journald becomes "systemd-journald". The prefix test keeps the short
// name where the two differ, as for a script whose file is its interpreter. Without a slash, rfind
// gives npos and adding 1 wraps to 0, which takes the whole path.
std::string full_name(std::string_view comm, std::string_view executable) {
    if (comm.size() == COMM_LIMIT && !executable.empty()) {
        const std::string_view base = executable.substr(executable.rfind('/') + 1);
        if (base.starts_with(comm)) return std::string(base);
    }
    return comm.empty() ? std::string("unknown") : std::string(comm);
}

// The reference points into known_, and a later call that adds an owner may move the strings, so
// callers must copy the name before they ask again.
const std::string& owner_cache::name_of(uid_t uid) {
    for (const auto& [id, name] : known_)
        if (id == uid) return name;
    passwd entry{};
    passwd* found = nullptr;
    std::array<char, 4096> scratch{};
    std::string name;
    if (getpwuid_r(uid, &entry, scratch.data(), scratch.size(), &found) == 0 && found != nullptr)
        name = found->pw_name;
    // A uid without a name is stored with an empty string too, so the failed lookup is not
    // repeated at each process it owns.
    known_.emplace_back(uid, std::move(name));
    return known_.back().second;
}

record record_of(const machine& m, long pid, const stat_fields& fields, cpu_sample& earlier) {
    record r;
    r.pid = pid;
    r.create_time = m.boot_time + static_cast<double>(fields.start_ticks) / m.ticks_per_second;
    const double cpu_seconds =
        static_cast<double>(fields.utime + fields.stime) / m.ticks_per_second;
    const double now = monotonic_seconds();
    // A first sighting carries at = -1 and leaves r.cpu as the record sets it. Otherwise the share
    // is CPU time over elapsed time, so 2.0 s growing to 2.5 s within 1 s gives 50, and two busy
    // cores give 200.
    if (earlier.at >= 0 && now > earlier.at)
        r.cpu = 100.0 * (cpu_seconds - earlier.cpu_seconds) / (now - earlier.at);
    // This must follow the share above, which still needs the old sample. The caller stores the
    // new one for its next listing.
    earlier = {cpu_seconds, now};
    // 262144 pages of 4096 bytes on a machine with 8 GiB give 12.5.
    r.mem = 100.0 * static_cast<double>(fields.rss_pages) * m.page_size / m.total_memory;
    return r;
}

std::vector<long> pids() {
    std::vector<long> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (const dirent* entry = readdir(proc)) {
        const char* name = entry->d_name;
        // Process directories are the ones named by a number; this passes over entries such as
        // "self" and "meminfo".
        if (name[0] < '0' || name[0] > '9') continue;
        found.push_back(std::strtol(name, nullptr, 10));
    }
    closedir(proc);
    std::sort(found.begin(), found.end());
    return found;
}

// Reorders the caller's vector in place. Ties come out in pid order only because the sort is
// stable and the records arrive in the ascending order of pids().
std::string answer_of(std::vector<record>& records) {
    std::stable_sort(records.begin(), records.end(), [](const record& a, const record& b) {
        if (a.cpu != b.cpu) return a.cpu > b.cpu;
        return a.mem > b.mem;
    });
    std::string out;
    out.reserve(records.size() * 400 + 2);
    out += '[';
    for (const record& r : records) {
        // A length above 1 means that a record already follows the bracket, so the comma goes
        // between records and an empty list gives "[]".
        if (out.size() > 1) out += ',';
        append_record(out, r);
    }
    out += ']';
    return out;
}

// This clock does not jump when the system time is set, but its zero is arbitrary: use differences
// between two readings, not a reading alone.
double monotonic_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return seconds_of(ts);
}

namespace {

// The outside method's side of the loop: each line "N" on stdin runs N listings and answers one
// JSON line once they are done, so that the harness reads this program's CPU time from /proc
// around them exactly as it reads the service's around its requests.
int serve_loop(const std::function<std::string()>& listing, const std::function<std::string()>& about) {
    const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::string answer;
    std::array<char, 64> line{};
    while (std::fgets(line.data(), static_cast<int>(line.size()), stdin) != nullptr) {
        const long count = std::strtol(line.data(), nullptr, 10);
        for (long i = 0; i < count; ++i) {
            answer = listing();
            if (write(sink, answer.data(), answer.size()) < 0) return 1;
        }
        // The records and bytes describe the last listing run, not the sum of all N.
        std::printf("{\"listings\":%ld,\"records\":%zu,\"bytes\":%zu%s}\n", count,
                    record_count(answer), answer.size(), about().c_str());
        // Output to a pipe is held in a buffer, so without the flush the harness would wait for a
        // line that has not left the process.
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int timed_loop(int argc, char** argv, const std::function<std::string()>& listing,
               const std::function<std::string()>& about) {
    double min_seconds = 2.0;
    long warmup = 2;
    long max_iterations = 1'000'000;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        // This test comes before the one for a missing value because --serve takes none and may
        // stand last. It takes over at once: later options are not read and no warmup runs.
        if (option == "--serve") return serve_loop(listing, about);
        if (i + 1 == argc) break;
        if (option == "--seconds") min_seconds = std::strtod(argv[i + 1], nullptr);
        if (option == "--warmup") warmup = std::strtol(argv[i + 1], nullptr, 10);
        if (option == "--iterations") max_iterations = std::strtol(argv[i + 1], nullptr, 10);
        // Together with the loop's own step this moves past the option's value, also for an option
        // that is not known.
        ++i;
    }
    const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::string answer;
    // The warmup gives the listing its earlier CPU samples and fills its caches, so the timed
    // rounds measure the steady state. It must stay ahead of the first clock readings.
    for (long i = 0; i < warmup; ++i) answer = listing();

    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const double cpu_start = process_cpu_seconds();
    const double wall_start = monotonic_seconds();
    long iterations = 0;
    // The budget is CPU time, not elapsed time, so a listing that waits a lot runs for longer than
    // min_seconds. The first round runs whatever the budget, provided that max_iterations is above
    // 0.
    while (iterations < max_iterations &&
           (iterations == 0 || process_cpu_seconds() - cpu_start < min_seconds)) {
        answer = listing();
        if (write(sink, answer.data(), answer.size()) < 0) return 1;
        ++iterations;
    }
    const double cpu = process_cpu_seconds() - cpu_start;
    const double wall = monotonic_seconds() - wall_start;
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const double n = static_cast<double>(iterations);
    // The totals in seconds become milliseconds per listing: 2.0 s of CPU over 40 rounds print as
    // 50.0000.
    std::printf(
        "{\"iterations\":%ld,\"cpu_ms\":%.4f,\"user_ms\":%.4f,\"sys_ms\":%.4f,\"wall_ms\":%.4f,"
        "\"records\":%zu,\"bytes\":%zu%s}\n",
        iterations, 1e3 * cpu / n,
        1e3 * (seconds_of(after.ru_utime) - seconds_of(before.ru_utime)) / n,
        1e3 * (seconds_of(after.ru_stime) - seconds_of(before.ru_stime)) / n, 1e3 * wall / n,
        record_count(answer), answer.size(), about().c_str());
    return 0;
}

}  // namespace bench
