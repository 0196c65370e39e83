// The scheduled tasks through Task Scheduler 2.0's COM interface (ITaskService): every folder
// from the root down, hidden tasks included, and each task's actions that run a program.
#include "platform/scheduled_tasks_windows.hpp"

#include <mutex>
#include <string>
#include <utility>

#include "platform/com_windows.hpp"
#include "platform/scheduled_tasks.hpp"
#include "platform/startup_commands_windows.hpp"

namespace corvane::platform {
namespace {

using win32::bstr;
using win32::com_ptr;
using win32::scheduler_task;

// The folder and task collections take their index as a VARIANT, unlike the action collection,
// which takes a plain LONG. A VT_I4 value owns no memory, so nobody has to clear it.
VARIANT index_variant(LONG index) {
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_I4;
    value.lVal = index;
    return value;
}

// The paths of the task's actions that run a program.
std::vector<std::wstring> programs_of(IRegisteredTask& task) {
    std::vector<std::wstring> programs;
    com_ptr<ITaskDefinition> definition;
    if (FAILED(task.get_Definition(definition.put()))) return programs;
    com_ptr<IActionCollection> actions;
    if (FAILED(definition->get_Actions(actions.put()))) return programs;
    LONG count = 0;
    if (FAILED(actions->get_Count(&count))) return programs;
    for (LONG i = 1; i <= count; ++i) {  // the collection counts from 1
        com_ptr<IAction> action;
        if (FAILED(actions->get_Item(i, action.put()))) continue;
        TASK_ACTION_TYPE type{};
        // Actions of the other types have no program path, so they are passed over before
        // IExecAction is asked for.
        if (FAILED(action->get_Type(&type)) || type != TASK_ACTION_EXEC) continue;
        com_ptr<IExecAction> run;
        if (FAILED(action->QueryInterface(IID_IExecAction, run.put_void()))) continue;
        bstr path;
        if (SUCCEEDED(run->get_Path(&path.text)) && path.text != nullptr) {
            programs.emplace_back(path.view());
        }
    }
    return programs;
}

// What one walk keeps: whether to go on, and whether every list could be read.
struct walk_state {
    // Held by reference, so the function must outlive the walk; `walk_scheduler` keeps its
    // parameter alive that long.
    const std::function<bool(const scheduler_task&)>& visit;
    bool going = true;
    bool complete = true;
};

// A list that answers "denied" is another account's business; any other failure (a list the
// scheduler cannot give, as under Wine) leaves the walk incomplete.
void note_failure(HRESULT result, walk_state& state) {
    // `complete` only ever goes from true to false, so one unreadable list marks the whole walk
    // whatever is read after it.
    if (result != E_ACCESSDENIED) state.complete = false;
}

void walk_tasks(ITaskFolder& folder, walk_state& state) {
    com_ptr<IRegisteredTaskCollection> tasks;
    if (const HRESULT got = folder.GetTasks(TASK_ENUM_HIDDEN, tasks.put()); FAILED(got)) {
        note_failure(got, state);
        return;
    }
    LONG count = 0;
    if (const HRESULT counted = tasks->get_Count(&count); FAILED(counted)) {
        note_failure(counted, state);
        return;
    }
    for (LONG i = 1; i <= count && state.going; ++i) {
        com_ptr<IRegisteredTask> task;
        if (FAILED(tasks->get_Item(index_variant(i), task.put()))) continue;
        scheduler_task read;
        bstr path;
        if (FAILED(task->get_Path(&path.text)) || path.text == nullptr) continue;
        read.path = path.view();
        VARIANT_BOOL enabled = VARIANT_TRUE;
        // A task whose state cannot be read counts as enabled. The test is against VARIANT_FALSE
        // because VARIANT_TRUE is -1, not 1.
        read.enabled = FAILED(task->get_Enabled(&enabled)) || enabled != VARIANT_FALSE;
        read.programs = programs_of(*task.p);
        // The state is shared by the whole recursion, so a false from the visitor ends this loop
        // and the folder loops of every level above it.
        state.going = state.visit(read);
    }
}

// Depth first, a folder's own tasks before those of its subfolders. `walk_tasks` reports failure
// only through the state, so a folder whose tasks are denied still has its subfolders walked.
void walk_folder(ITaskFolder& folder, walk_state& state) {
    walk_tasks(folder, state);
    com_ptr<ITaskFolderCollection> folders;
    if (const HRESULT got = folder.GetFolders(0, folders.put()); FAILED(got)) {
        note_failure(got, state);
        return;
    }
    LONG count = 0;
    if (const HRESULT counted = folders->get_Count(&count); FAILED(counted)) {
        note_failure(counted, state);
        return;
    }
    for (LONG i = 1; i <= count && state.going; ++i) {
        com_ptr<ITaskFolder> below;
        if (FAILED(folders->get_Item(index_variant(i), below.put()))) continue;
        walk_folder(*below.p, state);
    }
}

// True when the root was opened and no list failed other than by denial. A visitor that ends the
// walk does not make it false, so the caller has to remember that itself.
bool walk_scheduler(const std::function<bool(const scheduler_task&)>& visit) {
    walk_state state{.visit = visit};
    const bool reached =
        win32::in_scheduler_root([&](ITaskFolder& root) { walk_folder(root, state); });
    return reached && state.complete;
}

struct walk_seam {
    std::mutex lock;
    win32::task_walk walk = walk_scheduler;
};

walk_seam& seam() {
    static walk_seam instance;
    return instance;
}

// Returns a copy, so the lock is not held during a slow walk; a walk replaced meanwhile takes
// effect at the next search.
win32::task_walk current_walk() {
    auto& held = seam();
    const std::lock_guard guard(held.lock);
    return held.walk;
}

// An action's path holds the program alone, perhaps in quotes and with environment variables.
bool runs(const scheduler_task& task, const std::wstring& program) {
    for (const std::wstring& path : task.programs) {
        const std::wstring expanded = win32::expanded_environment(path);
        // Quotes keep a path with spaces, such as C:\Program Files\A\a.exe, together as one word
        // of a command line; a path already quoted is not quoted twice.
        const std::wstring quoted =
            expanded.starts_with(L'"') ? expanded : L"\"" + expanded + L"\"";
        if (win32::command_runs(quoted, program)) return true;
    }
    return false;
}

}  // namespace

namespace win32 {

// The result says whether the root folder was opened, not how `work` fared. `root` is released
// when the inner function ends, so `work` must not keep it.
bool in_scheduler_root(const std::function<void(ITaskFolder& root)>& work) {
    bool reached = false;
    // The COM pointers live inside this lambda so that they are released before the apartment is
    // left.
    in_com_apartment([&] {
        com_ptr<ITaskService> service;
        if (FAILED(CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_ITaskService, service.put_void()))) {
            return;
        }
        // Four empty variants mean the local computer and the current user's own credentials.
        VARIANT none;
        VariantInit(&none);
        if (FAILED(service->Connect(none, none, none, none))) return;
        com_ptr<ITaskFolder> root;
        const bstr root_path(L"\\");
        if (FAILED(service->GetFolder(root_path.text, root.put()))) return;
        reached = true;
        work(*root.p);
    });
    return reached;
}

// Hands back the walk it displaces, so that the caller can restore it later.
task_walk replace_task_walk(task_walk walk) {
    auto& held = seam();
    const std::lock_guard guard(held.lock);
    return std::exchange(held.walk, std::move(walk));
}

}  // namespace win32

task_search scheduled_tasks_for(std::string_view executable, const std::function<bool()>& stop) {
    if (executable.empty()) return {};
    const std::wstring program = win32::wide(executable);
    task_search search;
    bool stopped = false;
    const bool read_all = current_walk()([&](const scheduler_task& task) {
        // Asked before the task is matched, so the task in hand is dropped and the search counts
        // as stopped even if it was the last one.
        if (stop()) {
            stopped = true;
            return false;
        }
        if (runs(task, program)) {
            search.tasks.push_back({.path = win32::utf8(task.path), .enabled = task.enabled});
        }
        return true;
    });
    // Both parts are needed: if `stop` says true at the third task, `walk_scheduler` can still
    // return true, and only `stopped` marks the result incomplete. Matches among the first two
    // tasks are kept.
    search.complete = read_all && !stopped;
    return search;
}

}  // namespace corvane::platform
