// Raw reads of one process's /proc files into stack buffers; failures stay errno values here.
#pragma once

#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/processes.hpp"

namespace corvane::platform::procfs {

// Closes a file descriptor on every path out of its scope.
struct fd_guard {
    int fd = -1;
    explicit fd_guard(int value) : fd(value) {}
    fd_guard(const fd_guard&) = delete;
    fd_guard& operator=(const fd_guard&) = delete;
    ~fd_guard() {
        if (fd >= 0) ::close(fd);
    }
};

// The kernel keeps only this many bytes of a program's name (TASK_COMM_LEN less its NUL).
inline constexpr std::size_t comm_limit = 15;

// The longest name a stat line holds: a kernel thread's, of up to 64 bytes.
inline constexpr std::ptrdiff_t longest_name = 64;

// PF_KTHREAD of the task flags: a kernel thread has no program file and never gains one.
inline constexpr unsigned long long kernel_thread_flag = 0x00200000;

// The fields of /proc/<pid>/stat that the process layer uses.
struct stat_fields {
    std::string_view comm;  // points into the buffer that was parsed
    char state = '?';
    unsigned long long parent = 0;  // 0 for the init process and kthreadd
    unsigned long long flags = 0;
    unsigned long long user_ticks = 0;
    unsigned long long system_ticks = 0;
    unsigned long long threads = 0;      // live threads, and a zombie leader while any runs
    unsigned long long start_ticks = 0;  // since boot
    unsigned long long resident_pages = 0;
    // startcode, endcode, startstack, arg_start, arg_end: new values after every exec;
    // 1, 1, 0, 0, 0 when we may not inspect the process; 0s while it has no memory, or while
    // an exec is still building its new one.
    std::array<unsigned long long, 5> layout{};
};

// The kernel hides the layout behind the same check as the program file link (both are
// PTRACE_MODE_READ_FSCREDS, proc(5)), so a hidden layout means that link is refused too.
inline bool layout_hidden(const stat_fields& stat) {
    return stat.layout[0] == 1 && stat.layout[1] == 1;
}

// Whether the layout is complete, and so tells one program run from the next: an exec sets
// the stack first, the code next and the arguments last.
inline bool layout_complete(const stat_fields& stat) {
    return stat.layout[0] != 0 && stat.layout[2] != 0 && stat.layout[3] != 0;
}

// Parses the text of /proc/<pid>/stat; nothing when it is not in the kernel's format.
std::optional<stat_fields> parse_stat(std::string_view text);

// Paths are relative to a folder descriptor: /proc for a listing ("<pid>/stat"), or one
// process's own folder ("stat") where every read must reach that one process.

// Opens `path` for reading, not inherited by programs we start: the descriptor, or the errno.
std::expected<int, int> open_at(int at_fd, const char* path);

// Opens the folder /proc/<pid> below `proc_fd`: the descriptor, or the errno.
std::expected<int, int> open_folder(int proc_fd, pid_type pid);

// Reads the small open file `fd` whole from its start into `buffer` with one pread: its
// length, or the errno (ESRCH once the process the file belongs to has gone).
std::expected<std::size_t, int> read_from_start(int fd, std::span<char> buffer);

// Reads the small file `path` into `buffer` with one read: its length, or the errno.
std::expected<std::size_t, int> read_at(int at_fd, const char* path, std::span<char> buffer);

// The target of the program file link `link`, or the errno of readlinkat.
std::expected<std::string, int> read_executable(int at_fd, const char* link);

// The last path segment of `path` when it begins with the cut name `comm` (never for an empty
// path).
std::optional<std::string_view> extended_name(std::string_view path, std::string_view comm);

// The same for the first argument in `arguments`, the text of a cmdline file.
std::optional<std::string_view> name_from_arguments(std::string_view arguments,
                                                    std::string_view comm);

// Seconds since the Unix epoch at which the system booted, fixed at first use.
double boot_time();

// A start time of the stat fields (clock ticks since boot) as seconds since the Unix epoch.
double start_seconds(unsigned long long start_ticks);

// Clock ticks per second of the stat fields, and the size of a memory page.
long clock_ticks();
long page_size();

}  // namespace corvane::platform::procfs
