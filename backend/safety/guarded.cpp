// The guarded chain of POST /terminate and POST /close: request conversions and the fixed checks.
#include "safety/guarded.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "audit.hpp"
#include "envelopes.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/description.hpp"
#include "platform/processes.hpp"
#include "safety/failure_log.hpp"
#include "safety/kind.hpp"
#include "safety/risk.hpp"
#include "safety/text.hpp"

namespace corvane::safety {
namespace {

using nlohmann::json;
using platform::pid_type;

constexpr double IDENTITY_TOLERANCE = 0.01;  // seconds

// Stands for an integer that no pid_type holds (1e300, thirty digits): a pid no process has.
constexpr pid_type UNREPRESENTABLE_PID = std::numeric_limits<pid_type>::min();

// Whether a request value counts as given, the way the front end's language reads values.
bool truthy(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
        case json::value_t::discarded: return false;
        case json::value_t::boolean: return value.get<bool>();
        case json::value_t::number_integer: return value.get<std::int64_t>() != 0;
        case json::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
        case json::value_t::number_float: return value.get<double>() != 0.0;
        case json::value_t::string: return !value.get_ref<const std::string&>().empty();
        case json::value_t::array:
        case json::value_t::object:
        case json::value_t::binary: return !value.empty();
    }
    std::unreachable();
}

pid_type truncated_pid(double value) {
    constexpr double limit = 9223372036854775808.0;  // 2^63: every double below it fits
    if (!(std::fabs(value) < limit)) return UNREPRESENTABLE_PID;
    return static_cast<pid_type>(value);  // truncates toward zero
}

constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Takes one leading sign off `text`; true when it was a minus.
bool take_sign(std::string_view& text) {
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (negative || text.front() == '+')) text.remove_prefix(1);
    return negative;
}

std::optional<pid_type> pid_from_text(std::string_view text) {
    text = trimmed(text);
    const bool negative = take_sign(text);
    if (text.empty() || !std::ranges::all_of(text, is_digit)) return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error == std::errc::result_out_of_range ||
        magnitude > static_cast<std::uint64_t>(std::numeric_limits<pid_type>::max())) {
        return UNREPRESENTABLE_PID;
    }
    const auto value = static_cast<pid_type>(magnitude);
    return negative ? -value : value;
}

// Nothing when the value is no integer at all; UNREPRESENTABLE_PID when it is one too large.
std::optional<pid_type> to_pid(const json& value) {
    switch (value.type()) {
        case json::value_t::number_integer: return value.get<std::int64_t>();
        case json::value_t::number_unsigned: {
            const auto magnitude = value.get<std::uint64_t>();
            if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<pid_type>::max())) {
                return UNREPRESENTABLE_PID;
            }
            return static_cast<pid_type>(magnitude);
        }
        case json::value_t::number_float: return truncated_pid(value.get<double>());
        case json::value_t::boolean: return value.get<bool>() ? 1 : 0;
        case json::value_t::string: return pid_from_text(value.get_ref<const std::string&>());
        case json::value_t::null:
        case json::value_t::object:
        case json::value_t::array:
        case json::value_t::binary:
        case json::value_t::discarded: return std::nullopt;
    }
    std::unreachable();
}

// A decimal number, or inf, infinity or nan in any letter case; no hexadecimal.
std::optional<double> seconds_from_text(std::string_view text) {
    text = trimmed(text);
    const bool negative = take_sign(text);
    if (text.empty() || text.front() == '+' || text.front() == '-' || text.contains('(')) {
        return std::nullopt;
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end != text.data() + text.size()) return std::nullopt;
    // Beyond the range of a double either way (1e400, 1e-400): a start time no process has.
    if (error == std::errc::result_out_of_range) return std::numeric_limits<double>::quiet_NaN();
    if (error != std::errc()) return std::nullopt;
    return negative ? -value : value;
}

std::optional<double> to_seconds(const json& value) {
    switch (value.type()) {
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float: return value.get<double>();
        case json::value_t::boolean: return value.get<bool>() ? 1.0 : 0.0;
        case json::value_t::string: return seconds_from_text(value.get_ref<const std::string&>());
        case json::value_t::null:
        case json::value_t::object:
        case json::value_t::array:
        case json::value_t::binary:
        case json::value_t::discarded: return std::nullopt;
    }
    std::unreachable();
}

// The normalised name the request names; nothing for a value that is no name, which then
// matches no process (a text such as "true" might otherwise match one so named).
std::optional<std::string> to_name(const json& value) {
    if (value.is_string()) return _normalized_name(value.get_ref<const std::string&>());
    if (!truthy(value)) return std::string();
    return std::nullopt;
}

const json& field(const json& body, const char* key) {
    static const json missing;
    if (!body.is_object()) return missing;
    const auto found = body.find(key);
    return found == body.end() ? missing : *found;
}

std::string_view not_sent_because(const platform::failure& failure) {
    switch (failure.kind) {
        case platform::failure_kind::gone: return "not sent, the process had ended";
        case platform::failure_kind::access_denied: return "not sent, access denied";
        case platform::failure_kind::other: return "not sent, the request failed";
    }
    std::unreachable();
}

}  // namespace

bool same_start(double requested, double actual) {
    if (!std::isfinite(requested) || !std::isfinite(actual)) return false;
    // Start times near 1.7e9 s are held to about 2e-7 s, so a difference of exactly 0.01 can
    // come out a few units of the last place above it.
    const double slack = 4 * std::numeric_limits<double>::epsilon() *
                         std::max(std::fabs(requested), std::fabs(actual));
    return std::fabs(requested - actual) <= IDENTITY_TOLERANCE + slack;
}

http::response failure_answer(const platform::failure& failure, const action_wording& wording) {
    switch (failure.kind) {
        case platform::failure_kind::gone: return success_failure(404, "Process no longer exists");
        case platform::failure_kind::access_denied:
            return success_failure(403, "Access denied. Corvane did not change the process.");
        case platform::failure_kind::other:
            write_failure(log::level::error, wording.log_message, failure);
            return success_failure(500, wording.failed);
    }
    std::unreachable();
}

std::optional<http::response> run_guarded(const http::request& request, const guarded_action& act,
                                          const action_wording& wording) {
    const json body = corvane::json::parse_request_body(request.body);
    // Any other value that is not an object is a malformed request, not a fault of ours.
    if (truthy(body) && !body.is_object()) {
        return success_failure(400, "Invalid process confirmation");
    }

    const std::optional<pid_type> pid = to_pid(field(body, "pid"));
    const std::optional<double> create_time = to_seconds(field(body, "create_time"));
    const std::optional<std::string> name = to_name(field(body, "name"));
    if (!pid || !create_time) return success_failure(400, "Invalid process confirmation");
    if (!truthy(field(body, "confirmed"))) {
        return success_failure(400, "Explicit confirmation required");
    }
    if (is_protected_id(*pid)) return success_failure(403, "Blocked: protected process");
    if (!platform::is_valid_pid(*pid)) return success_failure(404, "Process no longer exists");

    std::optional<http::response> refusal;
    std::optional<platform::process_facts> ending;  // the process the request goes out to
    const platform::result<bool> sent =
        platform::terminate_if(*pid, [&](const platform::process_facts& facts) {
            // The name the listing showed, which is what the page echoes: bytes that are no
            // UTF-8 (a name cut by the kernel inside a character too) went out repaired.
            const std::string actual_name =
                _normalized_name(corvane::json::repaired_utf8(facts.name));
            const risk_verdict verdict = _risk_for_proc(actual_name, facts.executable);
            if (!name || *name != actual_name || !same_start(*create_time, facts.create_time)) {
                refusal = success_failure(409, "Process changed; refresh and review it again");
                return false;
            }
            // Windows' own critical flag blocks too: ending such a process stops the system.
            if (verdict.critical || facts.marked_critical) {
                refusal = success_failure(403, platform::this_system().critical_refusal);
                return false;
            }
            if (!act(*pid, facts)) return false;
            ending = facts;
            return true;
        });
    if (ending) {
        audit::process_action("Termination of", ending->name, *pid, ending->create_time,
                              sent ? "requested" : not_sent_because(sent.error()));
    }
    if (!sent) return failure_answer(sent.error(), wording);
    return refusal;
}

}  // namespace corvane::safety
