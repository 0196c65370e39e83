// The idle processes of a benchmark run: forks COUNT children that sleep until they are ended,
// prints their pids and then "ready", and on SIGTERM, SIGINT or the end of LIFETIME seconds ends
// each child by its pid and reaps it. The children are forks of this program, not new programs, so
// thousands of them cost little memory; they carry its name and program file. With OTHER_UID,
// every EVERY-th child runs as that user.
//
//   herd COUNT LIFETIME [OTHER_UID OTHER_GID EVERY]
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

[[noreturn]] void sleep_until_ended(pid_t herd) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // a herd that dies takes its children with it
    if (getppid() != herd) _exit(0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (;;) pause();
}

}  // namespace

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

    // The signals that end the herd wait in its mask; each child clears the mask for itself.
    sigset_t ending;
    sigemptyset(&ending);
    for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGALRM}) sigaddset(&ending, s);
    sigprocmask(SIG_BLOCK, &ending, nullptr);

    const pid_t herd = getpid();
    std::vector<pid_t> children;
    children.reserve(static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i) {
        const pid_t child = fork();
        if (child < 0) break;
        if (child == 0) {
            if (other && i % every == 0 &&
                (setresgid(other_gid, other_gid, other_gid) != 0 ||
                 setresuid(other_uid, other_uid, other_uid) != 0))
                _exit(1);
            sleep_until_ended(herd);
        }
        children.push_back(child);
        std::printf("%d\n", static_cast<int>(child));
    }
    std::printf("ready %zu\n", children.size());
    std::fflush(stdout);

    alarm(lifetime);  // a crashed run's herd ends by itself
    int signal_number = 0;
    sigwait(&ending, &signal_number);
    for (const pid_t child : children) kill(child, SIGTERM);
    for (const pid_t child : children) waitpid(child, nullptr, 0);
    return 0;
}
