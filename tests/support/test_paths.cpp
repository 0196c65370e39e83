// Test program locations, derived from the running program so they hold under Wine too.
#include "support/test_paths.hpp"

#include <atomic>
#include <chrono>

#include "platform/processes.hpp"
#include "platform/system.hpp"

namespace corvane::testing {

std::filesystem::path test_program_dir() {
    return platform::executable_path().parent_path();
}

std::filesystem::path child_program() {
    return test_program_dir() / ("test_child" + platform::executable_path().extension().string());
}

std::filesystem::path service_program() {
    return test_program_dir().parent_path() /
           ("corvane" + platform::executable_path().extension().string());
}

std::filesystem::path fresh_temp_dir(const std::string& tag) {
    static std::atomic<int> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    auto dir = std::filesystem::temp_directory_path() /
               ("corvane-" + tag + "-" + std::to_string(platform::current_pid()) + "-" +
                std::to_string(stamp) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace corvane::testing
