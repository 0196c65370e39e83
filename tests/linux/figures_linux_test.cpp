// The facts' figures on Linux against real children: a child that writes shows it in
// disk_write, measured against what it reports it wrote; memory in bytes and private memory;
// a child held by SIGSTOP reads stopped until it goes on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "safety/process_facts.hpp"
#include "victims.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::victim;
using namespace std::chrono_literals;

// One refresh as the page makes it: the listing, then the facts; the entry of `pid`.
json refreshed_facts_of(pid_t pid) {
    testing::list_processes();
    const http::response answer =
        safety::process_facts({.verb = http::method::get, .path = "/process-facts", .body = {}});
    EXPECT_EQ(answer.status, 200u);
    for (const json& entry : json::parse(answer.body)) {
        if (entry.at("pid") == pid) return entry;
    }
    ADD_FAILURE() << pid << " has no facts";
    return json::object();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(figures_linux, a_child_that_writes_shows_it_in_disk_write) {
    // Beside the test program, on the build's disk: a memory file system (a /tmp of tmpfs)
    // sends nothing to storage, and its writes would count for nothing.
    const fs::path folder = testing::test_program_dir() / ("figures-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    struct remove_folder {
        fs::path path;
        ~remove_folder() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } const cleanup{folder};
    const fs::path file = folder / "written.bin";
    // Enough that writing it takes the child more than a clock tick of CPU time, after which
    // its figures are read again.
    constexpr long MEGABYTES = 128;
    const victim writer =
        testing::start_victim({"write", file.string(), std::to_string(MEGABYTES)});

    const auto before_first = std::chrono::steady_clock::now();
    const json first = refreshed_facts_of(writer.pid);
    EXPECT_EQ(first.at("disk_write"), 0.0);  // first sight
    EXPECT_GT(first.at("memory_bytes").get<std::uint64_t>(), 0u);
    EXPECT_GT(first.at("private_bytes").get<std::uint64_t>(), 0u);
    EXPECT_LE(first.at("private_bytes").get<std::uint64_t>(),
              first.at("memory_bytes").get<std::uint64_t>() + (64u << 20));  // swap aside
    EXPECT_EQ(first.at("memory_growing"), false);
    EXPECT_EQ(first.at("services"), json::array());

    std::ofstream(fs::path(file.string() + ".go")).put('x');
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!fs::exists(file.string() + ".done") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(fs::exists(file.string() + ".done"));
    const json second = refreshed_facts_of(writer.pid);
    // Whatever the two samples' moments, they lie within this span, so the rate is at least
    // what was written over all of it.
    const double span = seconds_since(before_first);
    const double written = static_cast<double>(MEGABYTES) * (1 << 20);
    EXPECT_GE(second.at("disk_write").get<double>(), written / span)
        << second.dump() << " after " << span << " s";
    EXPECT_GE(second.at("disk_read").get<double>(), 0.0);
}

TEST(figures_linux, a_child_held_by_sigstop_reads_stopped) {
    victim child = testing::start_victim();
    EXPECT_EQ(refreshed_facts_of(child.pid).at("stopped"), false);
    ASSERT_EQ(::kill(child.pid, SIGSTOP), 0);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child.pid), &info, WSTOPPED | WNOWAIT), 0);
    EXPECT_EQ(refreshed_facts_of(child.pid).at("stopped"), true);
    ASSERT_EQ(::kill(child.pid, SIGCONT), 0);
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child.pid), &info, WCONTINUED), 0);
    EXPECT_EQ(refreshed_facts_of(child.pid).at("stopped"), false);
}

}  // namespace
}  // namespace corvane
