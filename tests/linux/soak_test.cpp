// Mixed load on the running program (wrk, 64 connections) while other threads end children
// through the page's own route and start new ones: no server error, every confirmed child
// ends, nothing else does. CORVANE_SOAK_SECONDS sets the length (5 s unless given); runs of
// 20 s or more also hold the service to flat memory and quick health answers.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "linux/victims.hpp"
#include "support/service_copy.hpp"
#include "support/test_paths.hpp"
#include "support/test_server.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// Unset gives 5. atoi turns text that is no number into 0, and max lifts that to 1, so "abc", "0"
// and "-3" all run for one second.
int soak_seconds() {
    const char* given = std::getenv("CORVANE_SOAK_SECONDS");
    return given != nullptr ? std::max(1, std::atoi(given)) : 5;
}

// Reads the VmRSS line of /proc/PID/status. The 6 skips "VmRSS:"; atol passes over the blanks
// after it and stops at the unit. A process that is gone, or has no such line, gives 0.
long resident_kib(std::int64_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
    }
    return 0;
}

// Blocks until wrk exits, which paces the whole test. Its error output is merged in, so when wrk
// cannot run, the reason stands in the text that the checks print.
std::string run_wrk(int seconds) {
    const std::string command = "wrk -t2 -c64 -d" + std::to_string(seconds) + "s -s '" +
                                CORVANE_SOURCE_DIR
                                "/tests/linux/soak_mixed.lua' http://127.0.0.1:" +
                                std::to_string(testing::service_port()) + "/ 2>&1";
    std::string output;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    char chunk[4096];
    while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
    ::pclose(pipe);
    return output;
}

// One round of what the page does: list, confirm one of two fresh children, and check that
// exactly that one ends. Returns what went wrong, or nothing.
std::string end_one_of_two(const std::filesystem::path& program) {
    // Both children run the same program, so only the pid tells them apart: ending by name or path
    // would take the spared one too.
    testing::victim confirmed = testing::start_victim({"sleep"}, program);
    testing::victim spared = testing::start_victim({"sleep"}, program);
    const testing::reply listed = testing::get(testing::service_port(), "/processes");
    // With exceptions off, a malformed body parses to a discarded value, which is no array, so it
    // is reported as a problem instead of throwing out of the thread.
    const auto listing = nlohmann::json::parse(listed.body, nullptr, false);
    if (listed.status != 200 || !listing.is_array())
        return "listing: " + listed.body.substr(0, 200);
    const auto record = std::ranges::find_if(
        listing, [&](const nlohmann::json& r) { return r["pid"] == confirmed.pid; });
    if (record == listing.end()) return "child " + std::to_string(confirmed.pid) + " not listed";
    // The name and create_time go back just as the listing gave them, to identify the same process
    // and not merely the same pid.
    const nlohmann::json body = {{"pid", confirmed.pid},
                                 {"name", (*record)["name"]},
                                 {"create_time", (*record)["create_time"]},
                                 {"confirmed", true}};
    const testing::reply ended =
        testing::post(testing::service_port(), "/terminate", body.dump(),
                      {"Origin: http://127.0.0.1:" + std::to_string(testing::service_port())});
    if (ended.status != 200) return "terminate: " + std::to_string(ended.status) + " " + ended.body;
    // Death by SIGTERM is the only accepted end; a child that exits by itself or dies of another
    // signal fails the round.
    const int status = confirmed.reap();
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGTERM) return "confirmed child not ended";
    if (!spared.running()) return "a child that was not confirmed ended";
    return {};
}

TEST(soak, mixed_load_with_terminations_and_new_processes) {
    const int seconds = soak_seconds();
    const auto root = testing::unpack_service_copy("soak");
    const auto service = testing::start_service_copy(root);
    // Must come before the threads: returning from the test with one still joinable would
    // terminate the whole test program.
    ASSERT_TRUE(service) << "the service did not start";
    const auto program = root / "soak-victim";
    std::filesystem::copy_file(testing::child_program(), program);

    std::atomic<bool> loaded{true};
    std::vector<std::string> problems;
    // Guards both problems and health_seconds while the threads run; after the joins they are read
    // without it.
    std::mutex lock;
    const auto note = [&](std::string problem) {
        const std::lock_guard guard(lock);
        problems.push_back(std::move(problem));
    };
    std::atomic<int> rounds{0};
    std::thread terminator([&] {
        // The flag is looked at only between rounds, so a round under way when the load stops is
        // still finished and checked.
        while (loaded) {
            if (std::string problem = end_one_of_two(program); !problem.empty()) note(problem);
            ++rounds;
        }
    });
    // Short-lived processes that end on their own, each of which must end by itself.
    std::thread churn([&] {
        while (loaded) {
            testing::victim child = testing::start_victim({"exit"}, program);
            const int status = child.reap();
            if (!WIFEXITED(status))
                note("a child ending on its own was ended: " + std::to_string(status));
        }
    });
    std::vector<double> health_seconds;
    std::thread prober([&] {
        while (loaded) {
            const auto asked = clock_type::now();
            const testing::reply health = testing::get(testing::service_port(), "/health");
            const std::chrono::duration<double> took = clock_type::now() - asked;
            if (health.status != 200) note("health: " + std::to_string(health.status));
            {
                // The inner block frees the lock before the sleep, so the other threads are not
                // held up for 250 ms when they have a problem to note.
                const std::lock_guard guard(lock);
                health_seconds.push_back(took.count());
            }
            std::this_thread::sleep_for(250ms);
        }
    });
    // A plain long is enough: the sampler alone writes it, and it is read only after that thread
    // is joined.
    long early_kib = 0;
    std::thread sampler([&] {
        // Whole-second division: a 5 s run samples after 1 s, a 20 s run after 6 s.
        std::this_thread::sleep_for(std::chrono::seconds(seconds) / 3);
        early_kib = resident_kib(service->pid);
    });

    const std::string wrk = run_wrk(seconds);
    const long late_kib = resident_kib(service->pid);
    // Has to precede the joins, or the looping threads would never finish.
    loaded = false;
    for (auto* thread : {&terminator, &churn, &prober, &sampler}) thread->join();

    // Looks for the line itself, so a wrk that never ran fails here too.
    EXPECT_NE(wrk.find("server errors: 0\n"), std::string::npos) << wrk;
    EXPECT_EQ(wrk.find("Non-2xx"), std::string::npos) << wrk;
    EXPECT_EQ(problems, std::vector<std::string>{});
    // Without a finished round, an empty problem list would prove nothing.
    EXPECT_GT(rounds.load(), 0);
    EXPECT_TRUE(testing::still_running(*service));

    std::ranges::sort(health_seconds);
    const double slowest = health_seconds.empty() ? 0.0 : health_seconds.back();
    std::printf(
        "soak %d s: %d rounds ended a child; resident %ld KiB at a third, %ld KiB at the "
        "end; /health answered %zu times, slowest %.3f s\n%s",
        seconds, rounds.load(), early_kib, late_kib, health_seconds.size(), slowest, wrk.c_str());
    if (seconds >= 20) {
        // Allows a tenth of growth: from 50000 KiB at a third, up to 55000 at the end.
        EXPECT_LE(late_kib, early_kib + early_kib / 10);
        EXPECT_LT(slowest, 0.2);
    }
}

}  // namespace
}  // namespace corvane
