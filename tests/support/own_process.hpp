// Processes a test starts itself, on either system, and never leaves behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace corvane::testing {

struct own_process {
    std::int64_t pid = 0;          // the id the service lists it under
    std::shared_ptr<void> keeper;  // ends and reaps the process once the last copy is gone
};

// Starts `program` with one argument (none when empty); `environment` adds or replaces
// variables (ASCII names, UTF-8 values).
own_process start_own(const std::filesystem::path& program, const std::string& argument = {},
                      const std::map<std::string, std::string>& environment = {});

bool still_running(const own_process& process);

// Ends the process now, through our own handle or pid, and waits for it.
void end_own(own_process& process);

}  // namespace corvane::testing
