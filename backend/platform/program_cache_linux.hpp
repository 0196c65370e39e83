// What the Linux process listing keeps between listings: program files, open stat files and
// account names.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/processes.hpp"
#include "platform/shared_text.hpp"

namespace corvane::platform::procfs {

// One process instance: a reused id brings a new start time, an exec a new memory layout (and a
// new name, which known_program holds).
struct instance_key {
    pid_type pid = 0;
    unsigned long long start_ticks = 0;
    std::array<unsigned long long, 5> layout{};
    bool operator==(const instance_key&) const = default;
};

// What cannot change for one instance: its program file and the name it is listed under: the
// kernel's name of it (comm), or the program file's name when that extends a name the kernel
// cut, which then begins with it.
struct known_program {
    instance_key key;
    std::string executable;
    std::string name;
};

// Whether `program` was met as this instance under this kernel's name.
bool same_instance(const known_program& program, const instance_key& key, std::string_view comm);

using program_table = std::vector<std::shared_ptr<const known_program>>;  // ascending pid

// The table the latest listing left, shared read-only with listings running beside it.
std::shared_ptr<const program_table> known_programs();

// Replaces the table with the one a listing built from the processes it saw, so entries of
// ended processes go with it.
void remember_programs(program_table table);

// The entry for `key` and `comm` in `table`, or nullptr; `cursor` only moves forward, since a
// listing looks ids up in ascending order.
std::shared_ptr<const known_program> find_program(const program_table& table, std::size_t& cursor,
                                                  const instance_key& key, std::string_view comm);

// The open folder /proc/<pid> of one process instance and its stat file opened below it, kept so
// that the next listing reads the figures with one pread and the owner with one fstat, in place
// of path lookups; only the stat file where descriptors are short (the folder is then -1). Both
// stay bound to the task they were opened on: once that has gone, stat reads fail even while a new
// process holds the id.
struct kept_stat {
    pid_type pid = 0;
    unsigned long long start_ticks = 0;  // of the instance it was opened on
    int folder = -1;
    int fd = -1;
    // The facts' figure files of the same task (io and statm), opened below the kept folder by
    // read_figures, never by a listing, which only carries them on; -1 while not open, and
    // FILE_DENIED for an io file this account may not read, so that no pass asks again.
    int io = -1;
    int statm = -1;
    // What read_figures last read of its storage traffic: the total of its io file, and its
    // threads' own counters summed beside it, which stand while that total does (0: none).
    struct traffic_read {
        std::uint64_t total = 0;
        std::uint64_t own_read = 0;
        std::uint64_t own_written = 0;
    } traffic{};
};

inline constexpr int FILE_DENIED = -2;

// What a kept process holds for a listing: its stat file and its folder, or the stat file alone
// where the budget cannot hold folders for every process.
inline constexpr std::size_t DESCRIPTORS_PER_KEPT_PROCESS = 2;

// What the facts keep beside those, where the budget holds them for every process: io, statm.
inline constexpr std::size_t FIGURE_FILES_PER_KEPT_PROCESS = 2;

inline std::size_t descriptors_of(const kept_stat& kept) {
    return 1 + (kept.folder >= 0 ? 1 : 0) + (kept.io >= 0 ? 1 : 0) + (kept.statm >= 0 ? 1 : 0);
}

// Closes the facts' figure files of a kept entry, which keeps its stat file and folder.
void close_figure_files(kept_stat& kept);

// Closes every descriptor of a kept entry.
void close_kept(const kept_stat& kept);

using stat_table = std::vector<kept_stat>;  // ascending pid

// The kept stat files, lent whole to one listing at a time, so that no two threads ever read or
// close the same descriptor; waits while another listing holds them.
stat_table lend_stat_files();

// Hands the files a listing kept over to the next one.
void return_stat_files(stat_table table);

// Whether the stat file that the latest listing kept for `pid` still reads the instance it was
// opened on: false once that instance has gone, even while a successor holds the id; nothing
// when none is kept for it. Waits while a listing holds the files.
std::optional<bool> kept_instance_runs(pid_type pid);

// How many descriptors a listing may keep open: what the limit on descriptors leaves after the
// reserve for everything else (see set_descriptor_reserve), at most 65,536, and less again once
// the limit has been met (see give_up_kept_files); processes beyond what they hold are read
// through files opened and closed within the listing.
std::size_t kept_descriptor_budget();

// Sets the reserve that kept_descriptor_budget leaves free.
void set_descriptor_reserve(std::size_t descriptors);

// Closes every file of `table`, which then holds none, after the limit on descriptors was met,
// and from then on keeps no more descriptors than `table` held processes.
void close_all_kept(stat_table& table);

// Closes the kept files after the limit on descriptors was met (see close_all_kept), so that
// whatever failed gets its descriptor before anything else fails; while a listing holds them,
// they are closed when it hands them back. Whether any was closed now.
bool give_up_kept_files();

// The account name of `uid`, or the uid in decimal when no account has it. Names are kept for
// the life of the service, so entries point at them; the uid of a process is not kept. A lookup
// that failed gives the uid in decimal and is tried again at the next call.
shared_text account_name(uid_t uid);

}  // namespace corvane::platform::procfs
