// A cgroup path such as /user.slice/user-1000.slice/user@1000.service/app.slice/x.service read
// as systemd lays it out: slices group units, and a unit's own cgroups may nest below it.
#include "platform/cgroup_linux.hpp"

#include <algorithm>

namespace corvane::platform::cgroup {
namespace {

// Hierarchy id, controllers and path of one line, "0::/init.scope".
struct hierarchy_line {
    std::string_view id;
    std::string_view controllers;
    std::string_view path;
};

std::optional<hierarchy_line> split_line(std::string_view text) {
    const std::size_t first = text.find(':');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = text.find(':', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    return hierarchy_line{text.substr(0, first), text.substr(first + 1, second - first - 1),
                          text.substr(second + 1)};
}

bool names_systemd(std::string_view controllers) {
    while (!controllers.empty()) {
        const std::size_t comma = controllers.find(',');
        if (controllers.substr(0, comma) == "name=systemd") return true;
        if (comma == std::string_view::npos) break;
        controllers.remove_prefix(comma + 1);
    }
    return false;
}

bool is_unit(std::string_view component) {
    return component.size() > 8 &&
           (component.ends_with(".service") || component.ends_with(".scope"));
}

// user@1000.service: a user's own service manager, whose units are that user's.
bool is_user_manager(std::string_view component) {
    if (!component.starts_with("user@") || !component.ends_with(".service")) return false;
    const std::string_view uid = component.substr(5, component.size() - 5 - 8);
    return !uid.empty() && std::ranges::all_of(uid, [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<service_unit> unit_on_path(std::string_view path) {
    std::optional<service_unit> manager;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view component = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (!is_unit(component)) continue;
        // The first unit on the path is the one its manager started; deeper ones are cgroups
        // that unit made for itself (a container's units, say).
        // The manager runs in an init.scope of its own: that process is the manager's.
        if (manager && component == "init.scope") return manager;
        if (manager) return service_unit{.name = std::string(component), .user = true};
        if (!is_user_manager(component)) return service_unit{.name = std::string(component)};
        manager = service_unit{.name = std::string(component)};
    }
    return manager;  // the user's service manager itself
}

}  // namespace

std::optional<service_unit> unit_from_cgroup(std::string_view text) {
    std::optional<std::string_view> unified;
    std::optional<std::string_view> named;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        const auto parsed = split_line(text.substr(0, newline));
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        if (!parsed) continue;
        if (parsed->id == "0" && parsed->controllers.empty()) unified = parsed->path;
        if (names_systemd(parsed->controllers)) named = parsed->path;
    }
    if (unified) {
        if (auto unit = unit_on_path(*unified)) return unit;
    }
    if (named) return unit_on_path(*named);
    return std::nullopt;
}

}  // namespace corvane::platform::cgroup
