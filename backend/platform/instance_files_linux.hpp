// Private to the Linux layer: one file of a process read below its own folder together with
// its start time, so that both name one process instance and no successor on its id.
#pragma once

#include <cstddef>
#include <string>

#include "platform/failure.hpp"
#include "platform/processes.hpp"

namespace corvane::platform::procfs {

struct instance_file {
    double create_time = 0.0;  // the same value the enumeration gives
    std::string text;          // at most the limit asked for
};

// /proc/<pid>/<file>, read to its end or `limit` bytes, whichever comes first.
result<instance_file> read_instance_file(pid_type pid, const char* file, std::size_t limit);

}  // namespace corvane::platform::procfs
