// Test program locations, derived from the running program so they hold under Wine too.
#include "support/test_paths.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <vector>

#include "platform/processes.hpp"
#include "platform/system.hpp"

namespace corvane::testing {
namespace {

// How far the run is when a folder is made: what ends first takes the folder with it.
enum class scope { program, suite, test };

// The folders fresh_temp_dir made, each with the scope that owns it. Tests make them from their
// own threads too.
class made_folders {
  public:
    void add(std::filesystem::path dir) {
        const std::scoped_lock lock(mutex_);
        folders_.push_back({std::move(dir), current_});
    }

    void enter(scope level) {
        const std::scoped_lock lock(mutex_);
        current_ = level;
    }

    // Removes the folders of `level` and deeper, and goes back to the scope around it.
    void leave(scope level) {
        std::vector<std::filesystem::path> ending;
        {
            const std::scoped_lock lock(mutex_);
            std::erase_if(folders_, [&](const folder& made) {
                if (made.owner < level) return false;
                ending.push_back(made.dir);
                return true;
            });
            if (level != scope::program) current_ = static_cast<scope>(static_cast<int>(level) - 1);
        }
        for (const auto& dir : ending) remove(dir);
    }

  private:
    struct folder {
        std::filesystem::path dir;
        scope owner;
    };

    // A folder that cannot go (a program the test started still runs from it) is named, so a
    // leftover can be traced, but does not fail a test whose checks all held.
    static void remove(const std::filesystem::path& dir) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        if (ec) std::cerr << "could not remove " << dir.string() << ": " << ec.message() << '\n';
    }

    std::mutex mutex_;
    std::vector<folder> folders_;
    scope current_ = scope::program;
};

made_folders& folders() {
    static made_folders made;
    return made;
}

class folder_remover : public ::testing::EmptyTestEventListener {
    void OnTestSuiteStart(const ::testing::TestSuite&) override { folders().enter(scope::suite); }
    void OnTestStart(const ::testing::TestInfo&) override { folders().enter(scope::test); }
    void OnTestEnd(const ::testing::TestInfo&) override { folders().leave(scope::test); }
    void OnTestSuiteEnd(const ::testing::TestSuite&) override { folders().leave(scope::suite); }
    void OnTestProgramEnd(const ::testing::UnitTest&) override { folders().leave(scope::program); }
};

// Registered before main() runs: every test program of this suite owns its folders alike.
[[maybe_unused]] const bool remover_registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new folder_remover);
    return true;
}();

}  // namespace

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
    folders().add(dir);
    return dir;
}

}  // namespace corvane::testing
