// Busy processes for the figures' cost: forks COUNT children, each with THREADS threads of which
// the first, once a second, spins for a little more than a clock tick of CPU time and appends a
// page to its own file in FOLDER, while the others wait. A refresh a second apart then finds
// every writer with CPU time and storage traffic since the last one, and reads all its figures
// again. The page counts as traffic when it is dirtied: FOLDER must be on a disk, not a memory
// file system, and each file is cut back to nothing at a megabyte, so that pages are new ones.
// Prints the writers' pids and "ready"; on SIGTERM, SIGINT or the end of LIFETIME seconds ends
// each child by its pid and reaps it.
//
//   writers COUNT THREADS FOLDER LIFETIME
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "forks.hpp"

namespace {

std::chrono::nanoseconds thread_cpu() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

[[noreturn]] void write_until_ended(const std::string& file, long threads) {
    const auto wait = [] {
        for (;;) pause();
    };
    for (long i = 1; i < threads; ++i) std::thread(wait).detach();
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) _exit(1);
    const std::array<char, 4096> page{};
    for (long pages = 0;; ++pages) {
        const auto until = thread_cpu() + std::chrono::milliseconds(11);
        while (thread_cpu() < until) {
        }
        if (pages == 256) {
            pages = 0;
            if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) _exit(1);
        }
        if (write(fd, page.data(), page.size()) < 0) _exit(1);
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: writers COUNT THREADS FOLDER LIFETIME\n");
        return 2;
    }
    const long count = std::strtol(argv[1], nullptr, 10);
    const long threads = std::strtol(argv[2], nullptr, 10);
    const std::string folder = argv[3];
    const auto lifetime = static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10));
    return bench::run_children(count, lifetime, [&](long i, pid_t parent) {
        bench::follow_parent(parent);
        write_until_ended(folder + "/" + std::to_string(i), threads);
    });
}
