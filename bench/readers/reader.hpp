// What the two Linux readers share: the machine's constants, the stat line, owner names, the CPU
// share against the previous listing, the order and the answer, and the timed loop around them.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json_out.hpp"

namespace bench {

struct machine {
    double boot_time = 0.0;
    double ticks_per_second = 100.0;
    double page_size = 4096.0;
    double total_memory = 1.0;
};

machine read_machine();

struct stat_fields {
    std::string_view comm;
    char state = '?';
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    unsigned long long start_ticks = 0;
    long long rss_pages = 0;
};

// The fields of a /proc/<pid>/stat line; the name sits in parentheses and may itself hold ") ".
bool parse_stat(std::string_view text, stat_fields& out);

// A zombie's or a dying task's figures count as gone: such a process is not listed.
inline bool ended(const stat_fields& fields) {
    return fields.state == 'Z' || fields.state == 'X';
}

// The kernel cuts names at 15 bytes; the program file's name completes a cut one.
std::string full_name(std::string_view comm, std::string_view executable);

// Owner names by uid, kept across listings: a handful of uids serve thousands of processes.
class owner_cache {
  public:
    const std::string& name_of(uid_t uid);

  private:
    std::vector<std::pair<uid_t, std::string>> known_;
};

struct cpu_sample {
    double cpu_seconds = 0.0;
    double at = -1.0;  // no earlier sample
};

// The record of one process from its stat line; `earlier` is the sample of the previous listing
// and is replaced by this one.
record record_of(const machine& m, long pid, const stat_fields& fields, cpu_sample& earlier);

// The ids under /proc, ascending.
std::vector<long> pids();

// Sorts by cpu, then mem, largest first, equal ones in pid order, and writes the answer.
std::string answer_of(std::vector<record>& records);

double monotonic_seconds();

// Runs `listing` warm in a loop for the seconds asked (--seconds S, --warmup N, --iterations N)
// and prints its CPU time per listing as one JSON line. With --serve it runs N listings for each
// line "N" read from stdin and answers each line with one JSON line, for a harness that reads the
// CPU time from outside. `about` adds fields to every JSON line (",\"key\":value...").
int timed_loop(
    int argc, char** argv, const std::function<std::string()>& listing,
    const std::function<std::string()>& about = [] { return std::string(); });

}  // namespace bench
