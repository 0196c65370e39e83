// Risk verdicts from a process's name and the folder of its program file.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::safety {

struct risk_verdict {
    std::string_view risk_level;  // "CRITICAL", "CAUTION" or "GENERALLY SAFE"
    std::string_view risk_msg;
    bool critical = false;
    std::string_view confidence;  // "high", "medium" or "low"

    bool operator==(const risk_verdict&) const = default;
};

extern const std::array<std::string_view, 12> SYSTEM_CRITICAL_NAMES;
extern const std::array<std::string_view, 12> KNOWN_USER_APPS;

// Trimmed and lower-cased (ASCII); a missing name gives the empty text.
std::string _normalized_name(std::optional<std::string_view> name);

// Whether `path` is `folder` or lies anywhere below it, by Windows path rules on every system:
// "/" and "\" both separate, drive letters and \\server\share roots, "." and ".." resolved,
// letter case ignored. A relative path is taken against the current folder.
bool _is_under(std::string_view path, std::string_view folder);

// The verdict for a process; reads WINDIR on every call (an empty value counts as unset).
risk_verdict _risk_for_proc(std::string_view name, std::string_view executable = {});

}  // namespace corvane::safety
