// Victim processes for the safety tests, and the listing read back as JSON.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "safety/listing.hpp"
#include "support/test_paths.hpp"

extern char** environ;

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
};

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
    pid_cursor_restorer() = default;
    pid_cursor_restorer(const pid_cursor_restorer&) = delete;
    pid_cursor_restorer& operator=(const pid_cursor_restorer&) = delete;
    ~pid_cursor_restorer() {
        if (read() < saved) std::ofstream(cursor) << saved;
    }
};

// Whether this test may steer the kernel's pid cursor: as root, on a kernel that has one.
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

// posix_spawn returns once the child has switched to the new program's memory, which the
// kernel does before it lays out the arguments and stack there; until then the child shows an
// empty command line and no resident pages. Waits (a second at most) until it is in place.
inline void wait_until_started(pid_t pid) {
    const std::string cmdline = "/proc/" + std::to_string(pid) + "/cmdline";
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::ifstream in(cmdline);
        if (in.get() != std::ifstream::traits_type::eof()) return;
        ::usleep(1000);
    }
}

// Starts `program` ("sleep" or "busy") and waits until it runs as that program.
inline victim spawn_victim(const std::filesystem::path& program = child_program(),
                           std::string mode = "sleep") {
    std::string name = program.string();
    char* argv[] = {name.data(), mode.data(), nullptr};
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    EXPECT_EQ(error, 0) << program;
    if (error != 0) return victim(-1);
    wait_until_started(pid);
    return victim(pid);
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
