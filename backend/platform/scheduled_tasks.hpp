// The scheduled tasks of the system's task scheduler whose action runs a program; Linux has
// no scheduler that Corvane reads.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

struct scheduled_task {
    std::string path;  // "\Folder\Task", UTF-8
    bool enabled = true;
};

struct task_search {
    std::vector<scheduled_task> tasks;
    bool complete = true;  // false when it stopped early and more tasks may run the program
};

// The tasks with an action that runs the program file `executable` (UTF-8); none for an empty
// path. Walking every folder of the scheduler is slow, so `stop` is asked between tasks and the
// search ends early once it says true.
task_search scheduled_tasks_for(std::string_view executable, const std::function<bool()>& stop);

}  // namespace corvane::platform
