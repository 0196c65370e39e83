// A victim process for the tests: "sleep" waits, "busy" spins, "stubborn" waits and ignores
// SIGTERM, "exit" ends at once, "leaderless" waits on a second thread after its main thread
// ended. All give up after a minute so a failed test never leaves one behind for long.
#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

namespace {

using clock = std::chrono::steady_clock;

void run_until(clock::time_point deadline, bool busy) {
    volatile unsigned long long spin = 0;
    while (clock::now() < deadline) {
        if (busy) {
            for (int i = 0; i < 1'000'000; ++i) spin = spin + 1;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const auto deadline = clock::now() + std::chrono::seconds(60);
    const auto mode = [&](const char* name) { return argc > 1 && std::strcmp(argv[1], name) == 0; };
    if (mode("exit")) return 0;
    if (mode("stubborn")) std::signal(SIGTERM, SIG_IGN);
    if (mode("leaderless")) {
        std::thread([deadline] { run_until(deadline, false); }).detach();
        ::pthread_exit(nullptr);
    }
    run_until(deadline, mode("busy"));
    return 0;
}
