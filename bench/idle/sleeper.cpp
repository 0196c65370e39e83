// An idle process for the Windows row: sleeps until it is ended, and gives up by itself after the
// given number of seconds (default 900) so a crashed run leaves nothing behind.
#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
    const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 900;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return 0;
}
