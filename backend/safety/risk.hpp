// Risk verdicts from a process's name and the folder of its program file.
#pragma once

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

// Trimmed and lower-cased (ASCII); a missing name gives the empty text.
std::string _normalized_name(std::optional<std::string_view> name);

// Whether `path` is `folder` or lies anywhere below it, by Windows path rules on every system:
// "/" and "\" both separate, drive letters and \\server\share roots, "." and ".." resolved,
// letter case ignored. A relative path is taken against the current folder.
bool _is_under(std::string_view path, std::string_view folder);

// Whether a normalised name is one of the system's own critical processes (the verdict's rule 1).
bool is_critical_name(std::string_view normalized);

// The verdict for a process, over the names, folder and words of the system it runs on
// (platform/description.hpp); the folder is worked out afresh on every call (from WINDIR,
// where an empty value counts as unset).
risk_verdict _risk_for_proc(std::string_view name, std::string_view executable = {});

}  // namespace corvane::safety
