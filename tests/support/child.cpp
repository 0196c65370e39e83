// A victim process for the tests: "sleep" waits, "busy" spins; either gives up after a minute
// so a failed test never leaves it behind for long.
#include <chrono>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::seconds(60);
    const bool busy = argc > 1 && std::strcmp(argv[1], "busy") == 0;
    volatile unsigned long long spin = 0;
    while (clock::now() < deadline) {
        if (busy) {
            for (int i = 0; i < 1'000'000; ++i) spin = spin + 1;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    return 0;
}
