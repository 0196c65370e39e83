// Autostart entries by the XDG rules: desktop entry files in $XDG_CONFIG_HOME/autostart (this
// account's) and in each $XDG_CONFIG_DIRS/autostart (every account's), where a file of one name
// in an earlier folder stands in place of the others of that name. The switch hides an entry
// for this account only: Hidden=true in its file here, or in a copy made here of a machine-wide
// one, which stays as it is.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/desktop_entry_linux.hpp"
#include "platform/startup_entries.hpp"
#include "platform/system.hpp"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view ID_PREFIX = "autostart:";
constexpr std::string_view SUFFIX = ".desktop";
// Far above any real entry; a larger file is not read.
constexpr std::uintmax_t LARGEST_ENTRY = 1024 * 1024;

struct autostart_folder {
    fs::path path;
    bool user = false;
};

std::optional<fs::path> absolute_variable(const char* name) {
    const auto value = environment(name);
    if (!value || value->empty() || value->front() != '/') return std::nullopt;
    return fs::path(*value);
}

// This account's folder first, then the machine-wide ones in the order of precedence; relative
// entries of the variables are ignored, as the base directory rules say.
std::vector<autostart_folder> autostart_folders() {
    std::vector<autostart_folder> folders;
    const fs::path config =
        absolute_variable("XDG_CONFIG_HOME").value_or(home_folder() / ".config");
    folders.push_back({config / "autostart", true});
    const std::string dirs = environment("XDG_CONFIG_DIRS").value_or("");
    std::stringstream list(dirs.empty() ? std::string("/etc/xdg") : dirs);
    for (std::string dir; std::getline(list, dir, ':');) {
        if (!dir.empty() && dir.front() == '/')
            folders.push_back({fs::path(dir) / "autostart", false});
    }
    return folders;
}

std::optional<std::string> read_text(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec || size > LARGEST_ENTRY) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

// One entry name with its files: the one that counts, and the first machine-wide one (which it
// may stand in place of).
struct named_entry {
    std::string file_name;
    std::optional<fs::path> user_file;
    std::optional<fs::path> machine_file;
};

std::map<std::string, named_entry> entries_by_name(const std::vector<autostart_folder>& folders) {
    std::map<std::string, named_entry> entries;
    for (const auto& folder : folders) {
        std::error_code ec;
        for (fs::directory_iterator it(folder.path, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (!name.ends_with(SUFFIX) || name.size() == SUFFIX.size()) continue;
            named_entry& entry = entries[name];
            entry.file_name = name;
            std::optional<fs::path>& slot = folder.user ? entry.user_file : entry.machine_file;
            if (!slot) slot = it->path();
        }
    }
    return entries;
}

// The kernel marks a program file replaced since the process started.
std::string_view without_deleted_mark(std::string_view executable) {
    constexpr std::string_view mark = " (deleted)";
    if (executable.ends_with(mark)) executable.remove_suffix(mark.size());
    return executable;
}

bool same_file(const fs::path& candidate, std::string_view executable) {
    if (candidate == fs::path(executable)) return true;
    std::error_code ec;
    const fs::path real = fs::canonical(candidate, ec);
    return !ec && real == fs::path(executable);
}

// Whether the program of an Exec value is the program file `executable`: a path to it (through
// links too), or a name that the search path leads to it, or its very file name, since the
// session's search path may hold folders that the service's lacks.
bool runs_program(const std::string& program, std::string_view executable) {
    if (program.find('/') != std::string::npos) return same_file(program, executable);
    if (fs::path(executable).filename() == program) return true;
    std::stringstream search(environment("PATH").value_or(""));
    for (std::string dir; std::getline(search, dir, ':');) {
        if (dir.empty()) continue;
        const fs::path candidate = fs::path(dir) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return same_file(candidate, executable);
    }
    return false;
}

// What the listing and the switch both read of one entry name.
struct resolved_entry {
    named_entry files;
    fs::path counted;  // the file that counts: this account's when there is one
    std::string text;
    desktop::entry_fields fields;
    std::optional<std::string> machine_text;
};

std::optional<resolved_entry> resolve(const named_entry& files) {
    resolved_entry entry;
    entry.files = files;
    entry.counted = files.user_file ? *files.user_file : *files.machine_file;
    auto text = read_text(entry.counted);
    if (!text) return std::nullopt;
    auto fields = desktop::parse_entry(*text);
    if (!fields) return std::nullopt;
    entry.text = std::move(*text);
    entry.fields = std::move(*fields);
    if (files.user_file && files.machine_file) entry.machine_text = read_text(*files.machine_file);
    // A copy that only hides a machine-wide entry may hold no command of its own.
    if (!entry.fields.exec && entry.machine_text) {
        if (const auto machine = desktop::parse_entry(*entry.machine_text)) {
            entry.fields.exec = machine->exec;
            if (!entry.fields.name) entry.fields.name = machine->name;
        }
    }
    return entry;
}

bool is_plain_file(const fs::path& file) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(file, ec));
}

startup_entry entry_of(const resolved_entry& entry) {
    const bool user = entry.files.user_file.has_value();
    const std::string& file_name = entry.files.file_name;
    startup_entry out;
    out.id = std::string(ID_PREFIX) + file_name;
    out.scope = user ? entry_scope::user : entry_scope::machine;
    if (user) {
        out.location = entry.files.machine_file
                           ? "Autostart folder of this account, in place of a machine-wide entry"
                           : "Autostart folder of this account";
    } else {
        out.location = "Autostart folder of every account (" +
                       entry.files.machine_file->parent_path().string() + ")";
    }
    out.name = entry.fields.name.value_or(file_name.substr(0, file_name.size() - SUFFIX.size()));
    out.command = entry.fields.exec.value_or("");
    out.enabled = !entry.fields.hidden;
    // This account's own file is switched in place, where it is a file and not a link to one
    // elsewhere; a machine-wide entry is hidden by a copy, and one hidden there already stays
    // so, as turning it on would mean writing that machine's choice over.
    out.switchable = user ? is_plain_file(*entry.files.user_file) : !entry.fields.hidden;
    return out;
}

// What the switch to off wrote, so that the switch back puts exactly the earlier bytes there:
// the file's own text, or no file at all (a copy made) and the folders made for it.
struct written_switch {
    std::optional<std::string> before;
    std::string written;
    std::vector<fs::path> made_folders;  // deepest first
};

struct switch_journal {
    std::mutex lock;
    std::map<fs::path, written_switch> written;
};

switch_journal& journal() {
    static switch_journal instance;
    return instance;
}

std::error_code last_error() {
    return {errno, std::generic_category()};
}

std::error_code write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t wrote = ::write(fd, text.data(), text.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        text.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return {};
}

// Replaces `file` by a new one holding `text` with the old one's permissions, through a
// temporary file beside it and a rename, so that a failure leaves the old text whole. The
// temporary name does not end in ".desktop", so no session ever reads it as an entry.
std::error_code replace_file(const fs::path& file, std::string_view text) {
    struct stat old {};
    if (::stat(file.c_str(), &old) != 0) return last_error();
    std::string temporary = file.parent_path().string();
    temporary.append("/.").append(file.filename().string()).append(".XXXXXX");
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return last_error();
    std::error_code failed = write_all(fd, text);
    if (!failed && ::fchmod(fd, old.st_mode & 07777) != 0) failed = last_error();
    if (!failed && ::fsync(fd) != 0) failed = last_error();
    if (::close(fd) != 0 && !failed) failed = last_error();
    if (!failed && ::rename(temporary.c_str(), file.c_str()) != 0) failed = last_error();
    if (failed) ::unlink(temporary.c_str());
    return failed;
}

std::error_code create_file(const fs::path& file, std::string_view text) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return last_error();
    std::error_code failed = write_all(fd, text);
    if (::close(fd) != 0 && !failed) failed = last_error();
    if (failed) ::unlink(file.c_str());
    return failed;
}

// Makes `folder` and whichever folders above it are missing: those it made, deepest first.
std::vector<fs::path> make_folders(const fs::path& folder, std::error_code& failed) {
    std::vector<fs::path> missing;
    for (fs::path at = folder; !at.empty() && !fs::exists(at); at = at.parent_path()) {
        missing.push_back(at);
        if (at == at.parent_path()) break;
    }
    std::vector<fs::path> made;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
            failed = last_error();
            break;
        }
        made.insert(made.begin(), *it);
    }
    return made;
}

void remove_folders(const std::vector<fs::path>& folders) {
    for (const auto& folder : folders) {
        if (::rmdir(folder.c_str()) != 0) return;  // no longer empty: something else is there
    }
}

// Both switches run under the journal's lock.
std::error_code switch_off(const resolved_entry& entry,
                           const std::vector<autostart_folder>& folders) {
    if (entry.fields.hidden) return {};
    const auto hidden = desktop::with_hidden(entry.text);
    if (!hidden) return std::make_error_code(std::errc::invalid_argument);
    if (entry.files.user_file) {
        if (const auto failed = replace_file(*entry.files.user_file, *hidden)) return failed;
        journal().written[*entry.files.user_file] = {entry.text, *hidden, {}};
        return {};
    }
    const fs::path copy = folders.front().path / entry.files.file_name;
    std::error_code failed;
    std::vector<fs::path> made = make_folders(folders.front().path, failed);
    if (!failed) failed = create_file(copy, *hidden);
    if (failed) {
        remove_folders(made);
        return failed;
    }
    journal().written[copy] = {std::nullopt, *hidden, std::move(made)};
    return {};
}

std::error_code remove_file(const fs::path& file) {
    if (::unlink(file.c_str()) != 0) return last_error();
    return {};
}

std::error_code switch_on(const resolved_entry& entry) {
    if (!entry.fields.hidden) return {};
    if (!entry.files.user_file) return std::make_error_code(std::errc::operation_not_permitted);
    const fs::path& file = *entry.files.user_file;
    const auto found = journal().written.find(file);
    if (found != journal().written.end() && found->second.written == entry.text) {
        const written_switch earlier = std::move(found->second);
        journal().written.erase(found);
        if (earlier.before) return replace_file(file, *earlier.before);
        if (const auto failed = remove_file(file)) return failed;
        remove_folders(earlier.made_folders);
        return {};
    }
    // Switched off before this service started, or by another program: a copy that only hides
    // the machine-wide entry goes, any other file only loses its Hidden=true.
    if (entry.machine_text && desktop::with_hidden(*entry.machine_text) == entry.text) {
        return remove_file(file);
    }
    return replace_file(file, desktop::without_hidden(entry.text));
}

}  // namespace

std::vector<startup_entry> startup_entries_for(std::string_view executable) {
    executable = without_deleted_mark(executable);
    if (executable.empty()) return {};
    std::vector<startup_entry> found;
    for (const auto& [name, files] : entries_by_name(autostart_folders())) {
        const auto entry = resolve(files);
        if (!entry || !entry->fields.exec) continue;
        const auto program = desktop::exec_program(*entry->fields.exec);
        if (!program || !runs_program(*program, executable)) continue;
        found.push_back(entry_of(*entry));
    }
    return found;
}

std::error_code switch_startup_entry(const startup_entry& entry, bool enabled) {
    if (!entry.id.starts_with(ID_PREFIX)) return std::make_error_code(std::errc::invalid_argument);
    const std::string name = entry.id.substr(ID_PREFIX.size());
    // One switch at a time, from the read of the entry to the journal's record of the write.
    const std::lock_guard guard(journal().lock);
    const std::vector<autostart_folder> folders = autostart_folders();
    const auto entries = entries_by_name(folders);
    const auto files = entries.find(name);
    if (files == entries.end()) return std::make_error_code(std::errc::no_such_file_or_directory);
    const auto resolved = resolve(files->second);
    if (!resolved) return std::make_error_code(std::errc::io_error);
    return enabled ? switch_on(*resolved) : switch_off(*resolved, folders);
}

}  // namespace corvane::platform
