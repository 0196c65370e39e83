// Asset names whose files change kind while they are served: a folder swapped for a link that
// leads out, a file swapped for a FIFO. Both swaps are atomic (RENAME_EXCHANGE), as an attacker
// with write access to the folder would make them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "files.hpp"
#include "http/router.hpp"
#include "support/frontend_fixture.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

constexpr int REQUESTS = 20'000;

// Exchanges `a` and `b` over and over until `stop` is set.
std::thread swapping(const fs::path& a, const fs::path& b, const std::atomic<bool>& stop) {
    return std::thread([a, b, &stop] {
        while (!stop.load()) ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    });
}

// The answer's status, or the one the route throws for the router to answer.
http::response asset(const fs::path& frontend, std::string_view name) {
    try {
        return frontend_asset(frontend, name);
    } catch (const http::status_failure& failure) {
        return {.status = failure.status, .content_type = {}, .body = {}, .headers = {}};
    }
}

TEST(assets_race, a_folder_swapped_for_a_link_never_serves_where_the_link_leads) {
    const config cfg = testing::frontend_fixture();
    const fs::path assets = cfg.FRONTEND_DIR / "assets";
    testing::write_file(cfg.ROOT_DIR / "outside" / "deep" / "mod.js", "secret");
    fs::create_directory_symlink(cfg.ROOT_DIR / "outside", assets / "link");
    std::atomic<bool> stop = false;
    std::thread swapper = swapping(assets / "js", assets / "link", stop);
    int served = 0;
    int leaked = 0;
    for (int i = 0; i < REQUESTS; ++i) {
        const http::response answer = asset(cfg.FRONTEND_DIR, "js/deep/mod.js");
        if (answer.status == 200) ++served;
        if (answer.body == "secret") ++leaked;
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(leaked, 0) << "of " << REQUESTS << " requests";
    EXPECT_GT(served, 0) << "the folder never stood in its place";
}

// Whether thread `tid` of this process sleeps in openat, interruptibly, as an open of a FIFO
// that waits for a writer does (a path lookup waiting on a lock sleeps uninterruptibly).
bool waits_in_open(pid_t tid) {
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    std::string number;
    std::ifstream(task + "/syscall") >> number;
    if (number != std::to_string(SYS_openat)) return false;
    std::string stat;
    std::getline(std::ifstream(task + "/stat"), stat);
    const std::size_t name_end = stat.rfind(')');
    return name_end != std::string::npos && stat.compare(name_end, 4, ") S ") == 0;
}

// A request that opened the FIFO would wait for a writer for ever; whenever one does, the test
// opens the FIFO for writing, which lets it go on, and counts it.
TEST(assets_race, a_file_swapped_for_a_fifo_never_holds_a_request) {
    const config cfg = testing::frontend_fixture();
    const fs::path assets = cfg.FRONTEND_DIR / "assets";
    ASSERT_EQ(::mkfifo((assets / "pipe").c_str(), 0600), 0);
    std::atomic<bool> done = false;
    std::atomic<pid_t> requester = 0;
    int served = 0;
    std::thread requests([&] {
        requester = ::gettid();
        for (int i = 0; i < REQUESTS; ++i) {
            if (asset(cfg.FRONTEND_DIR, "app.css").status == 200) ++served;
        }
        done = true;
    });
    std::thread swapper = swapping(assets / "app.css", assets / "pipe", done);
    int held = 0;
    while (!done.load()) {
        if (requester.load() == 0 || !waits_in_open(requester.load())) {
            std::this_thread::yield();
            continue;
        }
        ++held;
        for (const char* name : {"app.css", "pipe"}) {
            const int writer = ::open((assets / name).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) ::close(writer);
        }
    }
    requests.join();
    swapper.join();
    EXPECT_EQ(held, 0) << "times a request waited on the FIFO";
    EXPECT_GT(served, 0) << "the file never stood in its place";
}

}  // namespace
}  // namespace corvane
