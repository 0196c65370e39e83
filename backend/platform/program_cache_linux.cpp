// What the Linux process listing keeps between listings, each part under its own lock.
#include "platform/program_cache_linux.hpp"

#include "platform/proc_files_linux.hpp"

#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace corvane::platform::procfs {
namespace {

struct program_store {
    std::mutex mutex;
    std::shared_ptr<const program_table> table = std::make_shared<const program_table>();
};

struct stat_store {
    std::mutex mutex;
    std::condition_variable returned;
    std::optional<stat_table> table = stat_table{};  // nothing while lent to a listing
};

// Node-based maps, so that a name stays where it is while others are added.
struct account_store {
    std::mutex mutex;
    std::unordered_map<uid_t, std::string> names;
    std::unordered_map<uid_t, std::string> unresolved;  // the uids whose lookup failed, in decimal
};

// Built at first use, so no start-up order between files matters.
program_store& programs() {
    static program_store store;
    return store;
}

stat_store& stat_files() {
    static stat_store store;
    return store;
}

account_store& accounts() {
    static account_store store;
    return store;
}

// Nothing when the lookup itself failed, so that a later listing asks again.
std::optional<std::string> look_up_account(uid_t uid) {
    const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
    passwd entry{};
    passwd* found = nullptr;
    int error = 0;
    while ((error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (error != 0) return std::nullopt;
    if (found == nullptr) return std::to_string(uid);
    return found->pw_name;
}

// What is left beside the kept files, and the most the kept files may take: lowered each time
// the limit is met.
struct descriptor_budget {
    std::atomic<std::size_t> reserve{1024};
    std::atomic<std::size_t> most{65536};
    std::atomic<bool> wanted_back{false};  // the limit was met while a listing held the files
};

descriptor_budget& descriptors() {
    static descriptor_budget budget;
    return budget;
}

}  // namespace

std::shared_ptr<const program_table> known_programs() {
    const std::lock_guard lock(programs().mutex);
    return programs().table;
}

void remember_programs(program_table table) {
    auto next = std::make_shared<const program_table>(std::move(table));
    std::shared_ptr<const program_table> previous;
    {
        const std::lock_guard lock(programs().mutex);
        previous = std::exchange(programs().table, std::move(next));
    }
    // The old table, when no listing holds it any more, is freed here, outside the lock.
}

bool same_instance(const known_program& program, const instance_key& key, std::string_view comm) {
    return program.key == key && std::string_view(program.name).substr(0, comm_limit) == comm;
}

std::shared_ptr<const known_program> find_program(const program_table& table, std::size_t& cursor,
                                                  const instance_key& key, std::string_view comm) {
    while (cursor < table.size() && table[cursor]->key.pid < key.pid) ++cursor;
    if (cursor < table.size() && same_instance(*table[cursor], key, comm)) return table[cursor];
    return nullptr;
}

stat_table lend_stat_files() {
    auto& store = stat_files();
    std::unique_lock lock(store.mutex);
    store.returned.wait(lock, [&store] { return store.table.has_value(); });
    return *std::exchange(store.table, std::nullopt);
}

void return_stat_files(stat_table table) {
    auto& store = stat_files();
    if (descriptors().wanted_back.exchange(false)) close_all_kept(table);
    {
        const std::lock_guard lock(store.mutex);
        store.table = std::move(table);
    }
    store.returned.notify_all();
}

std::optional<bool> kept_instance_runs(pid_type pid) {
    auto& store = stat_files();
    std::unique_lock lock(store.mutex);
    store.returned.wait(lock, [&store] { return store.table.has_value(); });
    const stat_table& table = *store.table;
    const auto kept = std::ranges::lower_bound(table, pid, {}, &kept_stat::pid);
    if (kept == table.end() || kept->pid != pid) return std::nullopt;
    std::array<char, 2048> buffer;
    const auto read = read_from_start(kept->fd, buffer);
    return read || read.error() != ESRCH;
}

void close_kept(const kept_stat& kept) {
    ::close(kept.fd);
    if (kept.folder >= 0) ::close(kept.folder);
    if (kept.io >= 0) ::close(kept.io);
    if (kept.statm >= 0) ::close(kept.statm);
}

void close_figure_files(kept_stat& kept) {
    if (kept.io >= 0) ::close(kept.io);
    if (kept.statm >= 0) ::close(kept.statm);
    kept.io = -1;
    kept.statm = -1;
}

std::size_t kept_descriptor_budget() {
    rlimit files{};
    const std::size_t reserve = descriptors().reserve.load();
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur <= reserve) return 0;
    const auto room = static_cast<std::size_t>(files.rlim_cur - reserve);
    return std::min(room, descriptors().most.load());
}

void set_descriptor_reserve(std::size_t count) {
    descriptors().reserve = count;
}

void close_all_kept(stat_table& table) {
    if (table.empty()) return;
    // The limit was met with this many processes' files kept: from now on no more descriptors
    // than that, fewer where each held DESCRIPTORS_PER_KEPT_PROCESS.
    descriptors().most = table.size();
    for (const kept_stat& kept : table) close_kept(kept);
    table.clear();
}

bool give_up_kept_files() {
    auto& store = stat_files();
    stat_table closing;
    {
        const std::lock_guard lock(store.mutex);
        if (!store.table) {
            descriptors().wanted_back = true;
            return false;
        }
        closing.swap(*store.table);
    }
    if (closing.empty()) return false;
    close_all_kept(closing);
    return true;
}

shared_text account_name(uid_t uid) {
    auto& store = accounts();
    {
        const std::lock_guard lock(store.mutex);
        if (const auto known = store.names.find(uid); known != store.names.end()) {
            return {nullptr, known->second};
        }
    }
    // The lookup may ask a directory service, so it runs outside the lock.
    auto name = look_up_account(uid);
    const std::lock_guard lock(store.mutex);
    if (!name)
        return {nullptr, store.unresolved.try_emplace(uid, std::to_string(uid)).first->second};
    return {nullptr, store.names.try_emplace(uid, std::move(*name)).first->second};
}

}  // namespace corvane::platform::procfs
