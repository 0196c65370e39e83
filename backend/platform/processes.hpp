// Process enumeration and the one-handle termination, implemented once per operating system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/failure.hpp"
#include "platform/shared_text.hpp"

namespace corvane::platform {

using pid_type = std::int64_t;

// What the facts add to the listing's figures: storage traffic so far and private memory.
// Windows fills them from the snapshot the enumeration takes anyway; on Linux they cost two
// more files per process, so the enumeration leaves them empty and read_figures
// (platform/figures.hpp) reads them for the facts alone.
struct process_figures {
    std::optional<std::uint64_t> read_bytes{};     // read from storage so far
    std::optional<std::uint64_t> written_bytes{};  // written to storage so far
    std::optional<std::uint64_t> private_bytes{};  // memory of its own, resident or swapped out
};

// One process as the enumeration saw it. Attributes that could not be read (no rights, a
// zombie) are absent; the CPU and memory figures carry their failure, since a process whose
// figures fail is left out of the listing while one with a missing attribute is not.
struct process_entry {
    pid_type pid = 0;
    shared_text name;                      // UTF-8 (Linux: as the kernel holds it, any bytes)
    shared_text executable;                // full path of the program file, UTF-8
    shared_text username;                  // account name; "DOMAIN\user" on Windows
    std::optional<double> create_time;     // seconds since the Unix epoch, fraction kept
    result<double> cpu_seconds;            // user plus system CPU time consumed so far
    result<std::uint64_t> resident_bytes;  // resident set (working set on Windows)
    // The id the system names as the parent: it may since have ended and been reused, so only a
    // process with that id that started no later than this one is the parent.
    std::optional<pid_type> parent_pid{};
    bool stopped = false;  // held by a signal or a debugger (Linux states T and t)
    process_figures figures{};
};

// Every process, in ascending pid order; one that vanishes meanwhile is not given. Throws
// std::system_error when the process table itself cannot be read. `reused` is an earlier
// listing nobody needs any more, whose room this one takes over, so that a listing in steady
// state maps no new memory.
std::vector<process_entry> enumerate_processes(std::vector<process_entry> reused = {});

// Leaves room beside the descriptors that listings keep open (Linux) for `connections`
// sockets, a few descriptors for each of `threads` request threads and the service's own
// files. Called once at start-up.
void reserve_descriptors(std::size_t connections, std::size_t threads);

// The limit on descriptors was met while accepting a connection: gives up the descriptors the
// listings keep, if any; otherwise takes the next waiting connection off the listening socket
// and closes it at once, so that its client is refused instead of left waiting. Whether either
// was done (false on Windows, where no such limit applies to sockets).
bool make_room_for_connection(std::intptr_t native_listener);

// This process's own id.
pid_type current_pid();

// Whether `pid` can name a process on this system at all (positive and within the id range).
// Ids outside it are never handed to a system call.
bool is_valid_pid(pid_type pid);

// What the termination check reads from the opened process, all from the one handle that
// the termination request is later sent through.
struct process_facts {
    std::string name;            // the same name the enumeration gives, not normalised
    double create_time = 0.0;    // the same value the enumeration gives
    bool same_instance = false;  // still running as the opened process (not exited, id not reused)
    std::string executable;      // read only when same_instance; empty otherwise
    bool marked_critical = false;  // the system itself flags it critical (Windows); false elsewhere
};

// Opens `pid`, reads its facts and asks `approve`. Only when `approve` answers true is one
// ordinary termination request (SIGTERM, TerminateProcess) sent, on the same handle, with no
// wait and no retry. The result says whether the request was sent; a failure at any step
// (open, read, send) comes back as its kind, and nothing further is attempted.
result<bool> terminate_if(pid_type pid, const std::function<bool(const process_facts&)>& approve);

// A process's command line (UTF-8; on Linux the arguments joined by blanks) with its start
// time, both read from one handle, so that together they name one process instance.
struct command_line_read {
    double create_time = 0.0;  // the same value the enumeration gives
    std::string text;
};

result<command_line_read> read_command_line(pid_type pid);

}  // namespace corvane::platform
