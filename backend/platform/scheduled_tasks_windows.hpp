// Private to the Windows layer: the task scheduler's tasks as a walk over its folders, behind a
// seam. Wine registers tasks and reads one by name, but lists none (its task collections are
// stubs), so the matching below the walk is tested on tables of tasks the tests make up.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/win32_windows.hpp"

// After windows.h.
#include <taskschd.h>

namespace corvane::platform::win32 {

// One task as the walk reads it.
struct scheduler_task {
    std::wstring path;  // "\Folder\Task"
    bool enabled = true;
    std::vector<std::wstring> programs;  // the paths of its actions that run a program
};

// Calls `visit` for each task of every folder this account may read, and stops once `visit`
// answers false. Whether every task list on the way could be read (false, too, when the
// scheduler could not be reached at all); folders and tasks that are denied do not count.
using task_walk = std::function<bool(const std::function<bool(const scheduler_task&)>& visit)>;

// Runs `work` on the scheduler's root folder, in a COM apartment of its own; whether the
// scheduler could be reached.
bool in_scheduler_root(const std::function<void(ITaskFolder& root)>& work);

// The walk the search uses: the scheduler's own (ITaskService), unless a test replaced it.
// Gives back the walk it replaced.
task_walk replace_task_walk(task_walk walk);

}  // namespace corvane::platform::win32
