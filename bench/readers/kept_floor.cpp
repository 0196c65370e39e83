// The kept-descriptor floor: the least work for the listing's answer this system allows. Each
// process keeps two descriptors from the listing that first met it: /proc/<pid>/stat, read with
// one pread per listing, and the /proc/<pid> folder, whose fstat gives the owner (the kernel
// recomputes it from the task's credentials on every stat). The program file and the full name
// are read once per process instance. When the descriptor limit, less a reserve, cannot hold two
// for every process, only stat files are kept, for twice as many, and the owner comes from a
// stat of the folder's path; past that, a process is read through paths alone: open, read and
// close of its stat file and a stat of its folder.
//
//   kept_floor [--seconds S] [--warmup N] [--iterations N] | kept_floor --serve
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <vector>

#include "reader.hpp"

namespace {

constexpr rlim_t RESERVE = 64;  // descriptors left for everything else the program opens

struct entry {
    long pid = 0;
    unsigned long long start_ticks = 0;
    int stat_fd = -1;
    int folder_fd = -1;
    std::string executable;
    std::string name;  // empty until this instance's program file was read
    bench::cpu_sample sample;
};

using name_buffer = std::array<char, 24>;

name_buffer path_of(long pid, std::string_view file) {
    name_buffer path{};
    char* at = std::to_chars(path.data(), path.data() + 20, pid).ptr;
    std::copy(file.begin(), file.end(), at);
    return path;
}

rlim_t descriptor_budget() {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    getrlimit(RLIMIT_NOFILE, &files);
    return files.rlim_cur > RESERVE ? files.rlim_cur - RESERVE : 0;
}

struct reader {
    int proc_fd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bench::machine m = bench::read_machine();
    bench::owner_cache owners;
    std::vector<entry> entries;  // ascending pid, from the previous listing
    const rlim_t limit = descriptor_budget();
    rlim_t budget = limit;  // descriptors not kept yet
    bool pairs = true;      // whether every process may keep its folder too
    std::array<char, 2048> text{};

    void close_folder(entry& e) {
        if (e.folder_fd < 0) return;
        close(e.folder_fd);
        e.folder_fd = -1;
        ++budget;
    }

    void release(entry& e) {
        close_folder(e);
        if (e.stat_fd < 0) return;
        close(e.stat_fd);
        e.stat_fd = -1;
        ++budget;
    }

    // Reads the stat line into `text`: through the kept descriptor, else through a fresh one
    // (with the folder's, in pairs) kept from now on when the budget allows, else through the
    // path alone.
    ssize_t read_stat(entry& e) {
        if (e.stat_fd >= 0) {
            const ssize_t n = pread(e.stat_fd, text.data(), text.size(), 0);
            if (n > 0) return n;
            release(e);  // the task it was opened on has gone; the pid may hold a new one
        }
        const int fd = openat(proc_fd, path_of(e.pid, "/stat").data(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return -1;
        const ssize_t n = pread(fd, text.data(), text.size(), 0);
        if (budget < 1 || n <= 0) {
            close(fd);
            return n;
        }
        e.stat_fd = fd;
        --budget;
        if (!pairs || budget < 1) return n;
        e.folder_fd =
            openat(proc_fd, path_of(e.pid, "").data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (e.folder_fd >= 0) --budget;
        return n;
    }

    const std::string& owner_of(const entry& e) {
        struct stat info {};
        const int failed = e.folder_fd >= 0 ? fstat(e.folder_fd, &info)
                                            : fstatat(proc_fd, path_of(e.pid, "").data(), &info, 0);
        static const std::string none;
        return failed == 0 ? owners.name_of(info.st_uid) : none;
    }

    void learn_program(entry& e, const bench::stat_fields& fields) {
        std::array<char, 4096> link{};
        const ssize_t n =
            readlinkat(proc_fd, path_of(e.pid, "/exe").data(), link.data(), link.size());
        e.executable.assign(link.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
        e.name = bench::full_name(fields.comm, e.executable);
        e.start_ticks = fields.start_ticks;
        e.sample = {};
    }

    std::string listing() {
        std::vector<entry> next;
        next.reserve(entries.size() + 64);
        std::vector<record> records;
        records.reserve(entries.size() + 64);
        std::size_t cursor = 0;
        const std::vector<long> all = bench::pids();
        pairs = limit >= 2 * all.size();
        for (const long pid : all) {
            for (; cursor < entries.size() && entries[cursor].pid < pid; ++cursor)
                release(entries[cursor]);
            entry e;
            e.pid = pid;
            if (cursor < entries.size() && entries[cursor].pid == pid)
                e = std::move(entries[cursor++]);
            if (!pairs) close_folder(e);
            const ssize_t n = read_stat(e);
            bench::stat_fields fields;
            if (n <= 0 || !bench::parse_stat({text.data(), static_cast<std::size_t>(n)}, fields) ||
                bench::ended(fields)) {
                release(e);
                continue;
            }
            if (e.name.empty() || e.start_ticks != fields.start_ticks) learn_program(e, fields);
            record r = bench::record_of(m, pid, fields, e.sample);
            r.executable = e.executable;
            r.name = e.name;
            r.username = owner_of(e);
            records.push_back(std::move(r));
            next.push_back(std::move(e));
        }
        for (; cursor < entries.size(); ++cursor) release(entries[cursor]);
        entries = std::move(next);
        return bench::answer_of(records);
    }

    // Which floor this was: the descriptor limit, two descriptors per process or only the stat
    // file, and how many processes kept their files.
    std::string about() const {
        const auto kept = std::ranges::count_if(entries, [](const entry& e) { return e.stat_fd >= 0; });
        return ",\"nofile\":" + std::to_string(limit + RESERVE) + ",\"pairs\":" +
               (pairs ? "true" : "false") + ",\"kept\":" + std::to_string(kept);
    }
};

}  // namespace

int main(int argc, char** argv) {
    reader r;
    return bench::timed_loop(
        argc, argv, [&r] { return r.listing(); }, [&r] { return r.about(); });
}
