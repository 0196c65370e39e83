// Placeholder until the classification lands.
#include "safety/risk.hpp"

namespace corvane::safety {
const std::array<std::string_view, 12> SYSTEM_CRITICAL_NAMES{};
const std::array<std::string_view, 12> KNOWN_USER_APPS{};
std::string _normalized_name(std::optional<std::string_view> name) { return std::string(name.value_or("")); }
bool _is_under(std::string_view, std::string_view) { return false; }
risk_verdict _risk_for_proc(std::string_view, std::string_view) { return {}; }
}  // namespace corvane::safety
