// Risk classification: Windows path containment and the six rules, over the system's own names,
// folder and words (platform/description.hpp).
#include "safety/risk.hpp"

#include <algorithm>
#include <filesystem>
#include <span>
#include <system_error>

#include "paths.hpp"
#include "platform/description.hpp"
#include "safety/text.hpp"

namespace corvane::safety {

namespace {

constexpr risk_verdict INSTALLER{
    "CAUTION",
    "Appears related to installation or updates. Stopping it may leave software incomplete.", false,
    "medium"};
constexpr risk_verdict USER_APP{
    "GENERALLY SAFE",
    "Recognized user application. Stopping it closes the app and may discard unsaved work.", false,
    "medium"};
constexpr risk_verdict UNIDENTIFIED{
    "CAUTION", "Not identified with enough confidence. Research it before stopping it.", false,
    "low"};

constexpr bool is_separator(char c) {
    return c == '\\' || c == '/';
}

constexpr bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::size_t find_separator(std::string_view text, std::size_t from) {
    return text.find_first_of("\\/", from);
}

// A path cut into the three things Windows sees in it: "C:" or "\\server\share" (or nothing),
// whether a separator follows (the path starts at that root), and everything after the drive.
struct split_path {
    std::string_view drive;
    bool rooted = false;
    std::string_view rest;
};

split_path split(std::string_view path) {
    if (path.size() > 2 && is_separator(path[0]) && is_separator(path[1]) &&
        !is_separator(path[2])) {
        const std::size_t server_end = find_separator(path, 2);
        if (server_end != std::string_view::npos) {
            const std::size_t share_end =
                std::min(find_separator(path, server_end + 1), path.size());
            if (share_end > server_end + 1) {
                return {path.substr(0, share_end), true, path.substr(share_end)};
            }
        }
    }
    if (path.size() >= 2 && path[1] == ':' && is_ascii_letter(path[0])) {
        return {path.substr(0, 2), path.size() > 2 && is_separator(path[2]), path.substr(2)};
    }
    return {{}, !path.empty() && is_separator(path[0]), path};
}

bool same_drive(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

// An absolute path in one comparable form: lower case, its root ("c:\", "\\server\share\", or
// "\" for a rooted path without drive) and then its segments joined by "\".
struct comparable_path {
    std::string text;
    std::size_t root_size = 0;
};

void start_at(comparable_path& out, std::string_view drive) {
    for (const char c : drive) out.text += is_separator(c) ? '\\' : ascii_lower(c);
    out.text += '\\';
    out.root_size = out.text.size();
}

// Appends the segments of `rest`; "." goes and ".." removes the segment before it, but never
// the root, as Windows resolves them.
void append_segments(comparable_path& out, std::string_view rest) {
    std::size_t start = 0;
    while (start <= rest.size()) {
        const std::size_t end = std::min(find_separator(rest, start), rest.size());
        const std::string_view segment = rest.substr(start, end - start);
        start = end + 1;
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
            // The root ends in "\", so a last separator inside it means no segment is left.
            const std::size_t last = out.text.rfind('\\');
            out.text.resize(last < out.root_size ? out.root_size : last);
            continue;
        }
        if (out.text.size() > out.root_size) out.text += '\\';
        for (const char c : segment) out.text += ascii_lower(c);
    }
}

std::optional<std::string> current_folder() {
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::current_path(ec);
    if (ec) return std::nullopt;
    try {
        return utf8_path(folder);
    } catch (const std::system_error&) {
        return std::nullopt;  // a current folder that has no UTF-8 form
    }
}

std::optional<comparable_path> absolute(std::string_view path) {
    const split_path parts = split(path);
    comparable_path out;
    out.text.reserve(path.size() + 2);
    if (parts.rooted) {
        start_at(out, parts.drive);
        append_segments(out, parts.rest);
        return out;
    }
    // Relative: against the current folder, or against the root of another drive named by a
    // drive-relative path such as "D:tools".
    const std::optional<std::string> base_text = current_folder();
    if (!base_text) return std::nullopt;
    const split_path base = split(*base_text);
    if (!base.rooted) return std::nullopt;
    if (!parts.drive.empty() && !same_drive(parts.drive, base.drive)) {
        start_at(out, parts.drive);
    } else {
        start_at(out, base.drive);
        append_segments(out, base.rest);
    }
    append_segments(out, parts.rest);
    return out;
}

bool in_table(std::span<const std::string_view> table, std::string_view name) {
    return std::ranges::find(table, name) != table.end();
}

}  // namespace

std::string _normalized_name(std::optional<std::string_view> name) {
    if (!name) return {};
    std::string normalized(trimmed(*name));
    for (char& c : normalized) c = ascii_lower(c);
    return normalized;
}

bool _is_under(std::string_view path, std::string_view folder) {
    if (path.empty() || folder.empty()) return false;
    const std::optional<comparable_path> inner = absolute(path);
    const std::optional<comparable_path> outer = absolute(folder);
    if (!inner || !outer) return false;
    const std::string_view inner_text = inner->text;
    const std::string_view outer_text = outer->text;
    if (inner_text.substr(0, inner->root_size) != outer_text.substr(0, outer->root_size)) {
        return false;
    }
    const std::string_view inner_segments = inner_text.substr(inner->root_size);
    const std::string_view outer_segments = outer_text.substr(outer->root_size);
    if (!inner_segments.starts_with(outer_segments)) return false;
    return outer_segments.empty() || inner_segments.size() == outer_segments.size() ||
           inner_segments[outer_segments.size()] == '\\';
}

bool is_critical_name(std::string_view normalized) {
    return in_table(platform::this_system().critical_names, normalized);
}

risk_verdict _risk_for_proc(std::string_view name, std::string_view executable) {
    const platform::system_description& system = platform::this_system();
    const std::string n = _normalized_name(name);
    if (is_critical_name(n)) return {"CRITICAL", system.critical_advice, true, "high"};
    if (!executable.empty() && _is_under(executable, system.advice_folder())) {
        return {"CAUTION", system.system_folder_advice, false, "medium"};
    }
    if (n == system.shell_name) return {"CAUTION", system.shell_advice, false, "high"};
    if (n.contains("update") || n.contains("installer") || n.starts_with("setup")) return INSTALLER;
    if (in_table(system.user_apps, n)) return USER_APP;
    return UNIDENTIFIED;
}

}  // namespace corvane::safety
