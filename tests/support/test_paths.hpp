// Where the test programs live, and throw-away folders for tests that write files.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace corvane::testing {

// The folder of the running test program; the victim program and the service sit beside it
// or one level up.
std::filesystem::path test_program_dir();

// The victim program built beside the test program.
std::filesystem::path child_program();

// The service program of this build.
std::filesystem::path service_program();

// A new empty folder under the system's temporary folder, named after `tag`. It belongs to the
// test that made it and is removed, with all in it, when that test ends, passed or failed; one
// made outside a test (a suite's set-up) goes when its suite ends, or else when the program does.
std::filesystem::path fresh_temp_dir(const std::string& tag);

// A fresh folder, removed with everything in it on the way out; declared before the children
// that run from it, it outlives them.
struct temp_folder {
    std::filesystem::path path;
    explicit temp_folder(const std::string& tag = "proc") : path(fresh_temp_dir(tag)) {}
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;
    ~temp_folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace corvane::testing
