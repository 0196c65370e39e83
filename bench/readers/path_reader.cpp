// The path reader: every listing opens each process's files by path and reads all of them
// afresh (/proc/<pid>/stat, the exe link, the Uid line of /proc/<pid>/status), as a listing that
// keeps nothing between calls must. It prints its CPU time per listing as JSON.
//
//   path_reader [--seconds S] [--warmup N] [--iterations N]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "reader.hpp"

namespace {

struct instance_key {
    long pid;
    unsigned long long start_ticks;
    bool operator==(const instance_key&) const = default;
};

struct key_hash {
    std::size_t operator()(const instance_key& k) const noexcept {
        return std::hash<unsigned long long>{}(static_cast<unsigned long long>(k.pid) * 1000003ULL ^
                                               k.start_ticks);
    }
};

using baseline_table = std::unordered_map<instance_key, bench::cpu_sample, key_hash>;

// Reads a small file below /proc in one read; returns its length or -1.
ssize_t read_small(int proc_fd, const char* path, char* buffer, std::size_t size) {
    const int fd = openat(proc_fd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const ssize_t n = read(fd, buffer, size - 1);
    close(fd);
    if (n >= 0) buffer[n] = '\0';
    return n;
}

long real_uid(const char* status) {
    const char* line = std::strstr(status, "\nUid:\t");
    return line == nullptr ? -1 : std::strtol(line + 6, nullptr, 10);
}

struct reader {
    int proc_fd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bench::machine m = bench::read_machine();
    baseline_table baseline;
    bench::owner_cache owners;

    std::string listing() {
        baseline_table next;
        next.reserve(baseline.size() + 64);
        std::vector<record> records;
        char path[64];
        char stat_text[2048];
        char status_text[4096];
        char link[4096];
        for (const long pid : bench::pids()) {
            std::snprintf(path, sizeof path, "%ld/stat", pid);
            const ssize_t stat_length = read_small(proc_fd, path, stat_text, sizeof stat_text);
            bench::stat_fields fields;
            if (stat_length <= 0 ||
                !bench::parse_stat({stat_text, static_cast<std::size_t>(stat_length)}, fields) ||
                bench::ended(fields))
                continue;
            const instance_key key{pid, fields.start_ticks};
            bench::cpu_sample sample;
            if (const auto earlier = baseline.find(key); earlier != baseline.end())
                sample = earlier->second;
            record r = bench::record_of(m, pid, fields, sample);
            next.emplace(key, sample);

            std::snprintf(path, sizeof path, "%ld/exe", pid);
            const ssize_t link_length = readlinkat(proc_fd, path, link, sizeof link);
            if (link_length > 0) r.executable.assign(link, static_cast<std::size_t>(link_length));
            r.name = bench::full_name(fields.comm, r.executable);
            std::snprintf(path, sizeof path, "%ld/status", pid);
            if (read_small(proc_fd, path, status_text, sizeof status_text) > 0) {
                const long uid = real_uid(status_text);
                if (uid >= 0) r.username = owners.name_of(static_cast<uid_t>(uid));
            }
            records.push_back(std::move(r));
        }
        baseline = std::move(next);
        return bench::answer_of(records);
    }
};

}  // namespace

int main(int argc, char** argv) {
    reader r;
    return bench::timed_loop(argc, argv, [&r] { return r.listing(); });
}
