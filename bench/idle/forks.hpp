// What the bench's forking programs share: children that go with their parent, and a parent
// that prints their pids, then "ready N", and on SIGTERM, SIGINT, SIGHUP or the end of its
// lifetime ends each child by its pid and reaps it.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace bench {

// In a child, once its credentials are set (a change of them clears the parent-death signal):
// it dies with `parent`, at once when that has gone already, and takes the signals that end
// the parent again.
inline void follow_parent(pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Forks `count` children, each running `run(i, parent)`, which is not to return; then waits for an
// ending signal or `lifetime` seconds (a crashed run's children end by themselves) and ends them.
template <class Run>
int run_children(long count, unsigned lifetime, const Run& run) {
    // The ending signals wait in the parent's mask; each child clears it in follow_parent.
    sigset_t ending;
    sigemptyset(&ending);
    for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGALRM}) sigaddset(&ending, s);
    sigprocmask(SIG_BLOCK, &ending, nullptr);

    const pid_t parent = getpid();
    std::vector<pid_t> children;
    children.reserve(static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i) {
        const pid_t child = fork();
        if (child < 0) break;
        if (child == 0) {
            run(i, parent);
            _exit(1);
        }
        children.push_back(child);
        std::printf("%d\n", static_cast<int>(child));
    }
    std::printf("ready %zu\n", children.size());
    std::fflush(stdout);

    alarm(lifetime);
    int signal_number = 0;
    sigwait(&ending, &signal_number);
    for (const pid_t child : children) kill(child, SIGTERM);
    for (const pid_t child : children) waitpid(child, nullptr, 0);
    return 0;
}

}  // namespace bench
