// A victim process for the tests: "sleep" waits, "busy" spins, "stubborn" waits and ignores
// SIGTERM, "exit" ends at once, "leaderless" waits on a second thread after its main thread
// ended. On cue files beside FILE: "write FILE MEGABYTES" waits for FILE.go, writes that many
// megabytes to FILE, makes FILE.done and waits for FILE.end; "write-aside" does the same on a
// thread of its own, which stays until then; "read FILE" reads FILE whole in place of writing.
// All give up after a minute so a failed test never leaves one behind for long.
#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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

std::filesystem::path cue(const std::filesystem::path& file, const char* suffix) {
    std::filesystem::path named = file;
    named += suffix;
    return named;
}

bool wait_for(const std::filesystem::path& file, clock::time_point deadline) {
    while (!std::filesystem::exists(file)) {
        if (clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Writes once the test says so, so that the test can read the figures before and after, and
// stays until told to end, so that they can be read while it runs.
int write_on_cue(clock::time_point deadline, const std::filesystem::path& file, long megabytes) {
    if (!wait_for(cue(file, ".go"), deadline)) return 1;
    {
        std::ofstream out(file, std::ios::binary);
        const std::vector<char> chunk(1 << 20, 'x');
        for (long i = 0; i < megabytes && out; ++i) out.write(chunk.data(), chunk.size());
        if (!out) return 1;
    }
    std::ofstream{cue(file, ".done")};
    wait_for(cue(file, ".end"), deadline);
    return 0;
}

int read_on_cue(clock::time_point deadline, const std::filesystem::path& file) {
    if (!wait_for(cue(file, ".go"), deadline)) return 1;
    {
        std::ifstream in(file, std::ios::binary);
        std::vector<char> chunk(1 << 20);
        while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()))) {
        }
        if (!in.eof()) return 1;
    }
    std::ofstream{cue(file, ".done")};
    wait_for(cue(file, ".end"), deadline);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto deadline = clock::now() + std::chrono::seconds(60);
    const auto mode = [&](const char* name) { return argc > 1 && std::strcmp(argv[1], name) == 0; };
    if (mode("exit")) return 0;
    if (mode("write") && argc == 4) return write_on_cue(deadline, argv[2], std::atol(argv[3]));
    if (mode("write-aside") && argc == 4) {
        int status = 1;
        std::thread([&] { status = write_on_cue(deadline, argv[2], std::atol(argv[3])); }).join();
        return status;
    }
    if (mode("read") && argc == 3) return read_on_cue(deadline, argv[2]);
    if (mode("stubborn")) std::signal(SIGTERM, SIG_IGN);
    if (mode("leaderless")) {
        std::thread([deadline] { run_until(deadline, false); }).detach();
        ::pthread_exit(nullptr);
    }
    run_until(deadline, mode("busy"));
    return 0;
}
