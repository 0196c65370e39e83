// The idle processes of a benchmark run: forks COUNT children that sleep until they are ended,
// prints their pids and then "ready", and on SIGTERM, SIGINT or the end of LIFETIME seconds ends
// each child by its pid and reaps it. The children are forks of this program, not new programs, so
// thousands of them cost little memory; they carry its name and program file. With OTHER_UID,
// every EVERY-th child runs as that user.
//
//   herd COUNT LIFETIME [OTHER_UID OTHER_GID EVERY]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "forks.hpp"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 6) {
        std::fprintf(stderr, "usage: herd COUNT LIFETIME [OTHER_UID OTHER_GID EVERY]\n");
        return 2;
    }
    const long count = std::strtol(argv[1], nullptr, 10);
    const auto lifetime = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    const bool other = argc == 6;
    const auto other_uid = other ? static_cast<uid_t>(std::strtoul(argv[3], nullptr, 10)) : 0;
    const auto other_gid = other ? static_cast<gid_t>(std::strtoul(argv[4], nullptr, 10)) : 0;
    const long every = other ? std::strtol(argv[5], nullptr, 10) : 0;
    return bench::run_children(count, lifetime, [&](long i, pid_t herd) {
        if (other && i % every == 0 &&
            (setresgid(other_gid, other_gid, other_gid) != 0 ||
             setresuid(other_uid, other_uid, other_uid) != 0))
            _exit(1);
        bench::follow_parent(herd);
        for (;;) pause();
    });
}
