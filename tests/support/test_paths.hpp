// Where the test programs live, and throw-away folders for tests that write files.
#pragma once

#include <filesystem>
#include <string>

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

}  // namespace corvane::testing
