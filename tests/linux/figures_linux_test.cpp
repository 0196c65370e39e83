// The facts' figures on Linux against real children: storage traffic measured against what a
// child reports it wrote or read (on any of its threads), and never charged to the parent that
// waits for it; memory in bytes and private memory; a child held by SIGSTOP reads stopped until
// it goes on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "platform/figure_files_linux.hpp"
#include "platform/proc_files_linux.hpp"
#include "safety/process_facts.hpp"
#include "victims.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::victim;
using namespace std::chrono_literals;

constexpr auto CUE_WAIT = 60s;  // for a child's step on a busy machine

// One refresh as the page makes it: the listing, then the facts.
json refreshed_facts() {
    testing::list_processes();
    const http::response answer =
        safety::process_facts({.verb = http::method::get, .path = "/process-facts", .body = {}});
    EXPECT_EQ(answer.status, 200u);
    return json::parse(answer.body);
}

const json* entry_of(const json& facts, pid_t pid) {
    for (const json& entry : facts) {
        if (entry.at("pid") == pid) return &entry;
    }
    return nullptr;
}

// The entry of `pid` in a new refresh.
json refreshed_facts_of(pid_t pid) {
    const json facts = refreshed_facts();
    if (const json* entry = entry_of(facts, pid)) return *entry;
    ADD_FAILURE() << pid << " has no facts";
    return json::object();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A folder beside the test program, on the build's disk: a memory file system (a /tmp of
// tmpfs) sends nothing to storage. The children cued through FILE in it are told to end on
// the way out, before it goes.
struct disk_folder {
    fs::path path = testing::test_program_dir() / ("figures-" + std::to_string(::getpid()));
    fs::path file = path / "data.bin";
    disk_folder() { fs::create_directories(path); }
    disk_folder(const disk_folder&) = delete;
    disk_folder& operator=(const disk_folder&) = delete;
    ~disk_folder() {
        cue(".end");
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    void cue(const char* suffix) const { std::ofstream(file.string() + suffix).put('x'); }
    bool cued(const char* suffix) const {
        const auto deadline = std::chrono::steady_clock::now() + CUE_WAIT;
        while (!fs::exists(file.string() + suffix)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
};

// Enough that moving it takes a child more than a clock tick of CPU time, after which its
// figures are read again.
constexpr long MEGABYTES = 128;
constexpr double MOVED = static_cast<double>(MEGABYTES) * (1 << 20);

TEST(figures_linux, a_child_that_writes_on_a_thread_of_its_own_shows_it_in_disk_write) {
    const disk_folder folder;
    const victim writer =
        testing::start_victim({"write-aside", folder.file.string(), std::to_string(MEGABYTES)});

    const auto before_first = std::chrono::steady_clock::now();
    const json first = refreshed_facts_of(writer.pid);
    EXPECT_EQ(first.at("disk_write"), 0.0);  // first sight
    EXPECT_GT(first.at("memory_bytes").get<std::uint64_t>(), 0u);
    EXPECT_GT(first.at("private_bytes").get<std::uint64_t>(), 0u);
    EXPECT_LE(first.at("private_bytes").get<std::uint64_t>(),
              first.at("memory_bytes").get<std::uint64_t>() + (64u << 20));  // swap aside
    EXPECT_EQ(first.at("memory_growing"), false);
    EXPECT_EQ(first.at("services"), json::array());

    folder.cue(".go");
    ASSERT_TRUE(folder.cued(".done"));
    const json second = refreshed_facts_of(writer.pid);
    // Whatever the two samples' moments, they lie within this span, so the rate is at least
    // what was written over all of it.
    const double span = seconds_since(before_first);
    EXPECT_GE(second.at("disk_write").get<double>(), MOVED / span)
        << second.dump() << " after " << span << " s";
}

// The kernel adds the counters of a child to its parent's io file when the parent waits for
// it; a shell that ran a copy would then show the copy's writing as its own, all at once.
TEST(figures_linux, a_parent_is_not_charged_with_what_the_child_it_waited_for_wrote) {
    const disk_folder folder;
    // After the wait the shell spins, so that its figures are read again.
    const victim shell =
        testing::start_victim({"-c",
                               "\"$0\" write \"$1\" " + std::to_string(MEGABYTES) +
                                   "; : > \"$1.reaped\"; while :; do :; done",
                               testing::child_program().string(), folder.file.string()},
                              "/bin/sh");

    const auto before_first = std::chrono::steady_clock::now();
    std::optional<pid_t> writer;
    const auto deadline = before_first + CUE_WAIT;
    while (!writer && std::chrono::steady_clock::now() < deadline) {
        for (const json& entry : refreshed_facts()) {
            if (entry.at("parent_pid") == shell.pid) writer = entry.at("pid").get<pid_t>();
        }
        if (!writer) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(writer) << "the shell started no writer";
    folder.cue(".go");
    ASSERT_TRUE(folder.cued(".done"));
    const json facts = refreshed_facts();
    const json* written = entry_of(facts, *writer);
    ASSERT_NE(written, nullptr);
    EXPECT_GE(written->at("disk_write").get<double>(), MOVED / seconds_since(before_first))
        << written->dump();

    folder.cue(".end");
    ASSERT_TRUE(folder.cued(".reaped"));
    // Spinning, the shell has had CPU time since its figures were read.
    const auto ticks_of = [&] {
        std::array<char, 1024> buffer;
        const auto got = platform::procfs::read_at(
            AT_FDCWD, ("/proc/" + std::to_string(shell.pid) + "/stat").c_str(), buffer);
        const auto stat = got ? platform::procfs::parse_stat({buffer.data(), *got}) : std::nullopt;
        return stat ? stat->user_ticks + stat->system_ticks : 0;
    };
    const auto ticks_at_reap = ticks_of();
    while (ticks_of() < ticks_at_reap + 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(ticks_of(), ticks_at_reap + 3) << "the shell never ran after its wait";
    for (int refresh = 0; refresh < 2; ++refresh) {
        SCOPED_TRACE(refresh);
        const json parent = refreshed_facts_of(shell.pid);
        // What the shell is charged with over the whole test, at most: nowhere near the child's.
        EXPECT_LT(parent.at("disk_write").get<double>() * seconds_since(before_first), MOVED / 2)
            << parent.dump();
    }
}

TEST(figures_linux, a_child_that_reads_from_storage_shows_it_in_disk_read) {
    const disk_folder folder;
    {
        std::ofstream out(folder.file, std::ios::binary);
        const std::vector<char> chunk(1 << 20, 'x');
        for (long i = 0; i < MEGABYTES; ++i) out.write(chunk.data(), chunk.size());
    }
    // Written out and dropped from the page cache, the file is read from storage again.
    const int fd = ::open(folder.file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::fdatasync(fd), 0);
    EXPECT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
    ::close(fd);
    const victim reader = testing::start_victim({"read", folder.file.string()});

    const auto before_first = std::chrono::steady_clock::now();
    EXPECT_EQ(refreshed_facts_of(reader.pid).at("disk_read"), 0.0);  // first sight
    folder.cue(".go");
    ASSERT_TRUE(folder.cued(".done"));
    const json second = refreshed_facts_of(reader.pid);
    const double span = seconds_since(before_first);
    // What the kernel counted for the reader: it has one thread and no children.
    std::array<char, 1024> buffer;
    const auto got = platform::procfs::read_at(
        AT_FDCWD, ("/proc/" + std::to_string(reader.pid) + "/io").c_str(), buffer);
    ASSERT_TRUE(got);
    const auto counted = platform::procfs::parse_io({buffer.data(), *got});
    ASSERT_TRUE(counted);
    if (static_cast<double>(counted->read_bytes) < MOVED / 2) {
        GTEST_SKIP() << "the storage of the build folder counts no reads to the reader ("
                     << counted->read_bytes << " bytes)";
    }
    EXPECT_GE(second.at("disk_read").get<double>(), static_cast<double>(counted->read_bytes) / span)
        << second.dump() << " after " << span << " s";
    EXPECT_LT(second.at("disk_write").get<double>() * span, MOVED / 2) << second.dump();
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
