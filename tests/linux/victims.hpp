// Victim processes for the safety tests, and the listing read back as JSON.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/program_cache_linux.hpp"
#include "safety/listing.hpp"
#include "support/own_process.hpp"
#include "support/test_paths.hpp"

namespace corvane::testing {

// A child of this test, killed and reaped on the way out unless the test reaped it itself.
struct victim {
    pid_t pid = -1;

    victim() = default;
    explicit victim(pid_t value) : pid(value) {}
    victim(const victim&) = delete;
    victim& operator=(const victim&) = delete;
    victim(victim&& other) noexcept : pid(other.pid) { other.pid = -1; }
    victim& operator=(victim&& other) noexcept {
        end();
        pid = other.pid;
        other.pid = -1;
        return *this;
    }
    ~victim() { end(); }

    void end() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }

    int reap() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }

    // Looks without reaping, so the id stays ours until end() or reap().
    bool running() const {
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        return info.si_pid == 0;
    }

    // Reaps the child if it has ended by itself: its wait status, or nothing while it runs.
    std::optional<int> ended() {
        int status = 0;
        if (pid <= 0 || ::waitpid(pid, &status, WNOHANG) != pid) return std::nullopt;
        pid = -1;
        return status;
    }

    // Kills the child and waits for it to exit without reaping it: a zombie until end().
    bool make_zombie() const {
        siginfo_t info{};
        return ::kill(pid, SIGKILL) == 0 &&
               ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0;
    }
};

// How to start a child. argv[0] is the program's path unless `argv0` says otherwise;
// `environment` changes this test's own (nullopt unsets a variable); standard input is
// /dev/null, standard output and error go to `console` (/dev/null when negative), and standard
// error to a new file `error_file` instead when one is named.
struct child_options {
    std::filesystem::path program = child_program();
    std::vector<std::string> arguments = {"sleep"};
    std::optional<std::string> argv0;
    std::map<std::string, std::optional<std::string>> environment;
    int console = -1;
    std::filesystem::path error_file;
};

// The one way the Linux tests start a child: posix_spawn, then a wait until it runs as its
// new program. A failure to start fails the test and gives a victim without a pid.
victim start_child(const child_options& options);

// The victim program, or `program`, with `arguments`, through start_child.
victim start_victim(std::vector<std::string> arguments = {"sleep"},
                    std::filesystem::path program = child_program());

// Environment changes that set each of `values`.
inline std::map<std::string, std::optional<std::string>> set(
    const std::map<std::string, std::string>& values) {
    return {values.begin(), values.end()};
}

// An own process (support/own_process.hpp) made of a started child.
own_process adopted(victim child);

// Seconds since the Unix epoch now, as start times are given.
inline double seconds_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Tests that force a pid onto a new process rewind the kernel's pid cursor
// (/proc/sys/kernel/ns_last_pid), after which it hands out recently freed ids again; other
// tests expect an ended child's id to stay free for a moment. This puts the cursor back.
struct pid_cursor_restorer {
    static constexpr const char* cursor = "/proc/sys/kernel/ns_last_pid";
    long saved = read();

    static long read() {
        long value = 0;
        std::ifstream(cursor) >> value;
        return value;
    }
    pid_cursor_restorer() {
        const std::string_view suite =
            ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name();
        EXPECT_TRUE(suite.ends_with("_alone")) << "a test that steers pids must run alone";
    }
    pid_cursor_restorer(const pid_cursor_restorer&) = delete;
    pid_cursor_restorer& operator=(const pid_cursor_restorer&) = delete;
    ~pid_cursor_restorer() {
        if (read() < saved) std::ofstream(cursor) << saved;
    }
};

// Whether this test may steer the kernel's pid cursor: as root, on a kernel that has one. A
// test that steers it belongs to a suite named "<group>_alone", which runs with nothing beside it.
inline bool can_steer_pids() {
    return ::geteuid() == 0 && std::filesystem::exists(pid_cursor_restorer::cursor);
}

// Starts processes with `start` until one is given `id`, which the test has just freed: that
// one, or the last one tried when other processes took the id first (a few tries are enough on
// a quiet machine).
template <class Start>
victim spawn_on_id(pid_t id, Start start) {
    victim successor;
    for (int attempt = 0; attempt < 20 && successor.pid != id; ++attempt) {
        successor.end();
        std::ofstream(pid_cursor_restorer::cursor) << id - 1;
        successor = start();
    }
    return successor;
}

// Listings keep a process's stat file only within a budget drawn from the descriptor limit.
// A test that expects its child's file kept gives itself room for every process here: the
// soft limit, and as root the hard one, raised to cover them several times over, and left so,
// since the listing may then hold more descriptors than the old limit. The reason to skip
// when the machine cannot give that room; nothing when it did.
// The processes on the machine now, counted from /proc's folders without opening any.
inline std::size_t processes_on_the_machine() {
    std::size_t processes = 0;
    for (const auto& item : std::filesystem::directory_iterator("/proc")) {
        if (std::isdigit(static_cast<unsigned char>(item.path().filename().string()[0]))) {
            ++processes;
        }
    }
    return processes;
}

inline std::optional<std::string> lacks_room_for_kept_files() {
    const rlim_t processes = processes_on_the_machine();
    const rlim_t wanted = 4 * processes + 8192;
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < wanted) {
        rlimit raised{.rlim_cur = wanted, .rlim_max = std::max(files.rlim_max, wanted)};
        if (::setrlimit(RLIMIT_NOFILE, &raised) != 0 && files.rlim_max > files.rlim_cur) {
            raised = {.rlim_cur = files.rlim_max, .rlim_max = files.rlim_max};
            ::setrlimit(RLIMIT_NOFILE, &raised);
        }
    }
    // Room for the processes that tests running beside this one start meanwhile; a kept
    // process holds one descriptor at least.
    const std::size_t budget = platform::procfs::kept_descriptor_budget();
    if (budget >= processes + 256) return std::nullopt;
    return "the listing keeps stat files for " + std::to_string(budget) + " processes, and " +
           std::to_string(processes) + " run here";
}

// A fork of this test that takes `name` as its process name (the kernel keeps 15 bytes of it)
// and waits to be ended, a minute at most.
inline victim fork_named(const char* name) {
    int ready[2];
    if (::pipe(ready) != 0) return victim(-1);
    victim child(::fork());
    if (child.pid == 0) {
        ::alarm(60);
        ::prctl(PR_SET_NAME, name, 0, 0, 0);
        if (::write(ready[1], "x", 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1) << "the renamed child did not start";
    ::close(ready[0]);
    return child;
}

// A copy of the victim program under `name` in a fresh folder.
inline std::filesystem::path victim_copy(const std::string& name) {
    const std::filesystem::path copy = fresh_temp_dir("safety") / name;
    std::filesystem::copy_file(child_program(), copy);
    return copy;
}

// The answer of GET /processes, keys in the order they were written.
inline nlohmann::ordered_json list_processes() {
    const http::response answer =
        safety::processes({.verb = http::method::get, .path = "/processes", .body = {}});
    EXPECT_EQ(answer.status, 200u);
    return nlohmann::ordered_json::parse(http::body_of(answer));
}

inline const nlohmann::ordered_json* find_record(const nlohmann::ordered_json& listing, pid_t pid) {
    for (const auto& record : listing) {
        if (record.at("pid") == pid) return &record;
    }
    return nullptr;
}

}  // namespace corvane::testing
