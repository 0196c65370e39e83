// What the Linux process listing keeps between listings: program files and account names.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/processes.hpp"

namespace corvane::platform::procfs {

// One process instance: a reused id brings a new start time, an exec a new memory layout.
struct instance_key {
    pid_type pid = 0;
    unsigned long long start_ticks = 0;
    std::array<unsigned long long, 5> layout{};
    std::string comm;  // at most 15 bytes, so held inline
    bool operator==(const instance_key&) const = default;
};

// What cannot change for one instance: its program file and the full name taken from it.
struct known_program {
    instance_key key;
    std::string executable;
    std::optional<std::string> long_name;  // the program file's name when it extends comm
};

using program_table = std::vector<std::shared_ptr<const known_program>>;  // ascending pid

// The table the latest listing left, shared read-only with listings running beside it.
std::shared_ptr<const program_table> known_programs();

// Replaces the table with the one a listing built from the processes it saw, so entries of
// ended processes go with it.
void remember_programs(program_table table);

// The entry for `key` in `table`, or nullptr; `cursor` only moves forward, since a listing
// looks ids up in ascending order.
std::shared_ptr<const known_program> find_program(const program_table& table, std::size_t& cursor,
                                                  const instance_key& key);

// The account name of `uid`, or the uid in decimal when no account has it. Names are cached
// for the life of the service; the uid of a process is not.
std::string account_name(uid_t uid);

}  // namespace corvane::platform::procfs
