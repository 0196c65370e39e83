// The instance query read strictly: what a number parser would also take (a sign, an exponent,
// hexadecimal, "inf") is not the form the listing writes, and is refused.
#include "safety/instance_query.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "safety/guarded.hpp"
#include "safety/process_tree.hpp"

namespace corvane::safety {
namespace {

using platform::pid_type;

constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Digits, then at most one "." with digits after it: the form docs/api.md gives. A sign, an
// exponent, hexadecimal, "inf" or "nan", all of which from_chars would take, are none of it.
bool is_plain_decimal(std::string_view text, bool fraction_allowed) {
    const std::size_t point = fraction_allowed ? text.find('.') : std::string_view::npos;
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view("0") : text.substr(point + 1);
    return !whole.empty() && !fraction.empty() && std::ranges::all_of(whole, is_digit) &&
           std::ranges::all_of(fraction, is_digit);
}

template <class Number>
std::optional<Number> plain_number(std::string_view text, bool fraction_allowed) {
    if (!is_plain_decimal(text, fraction_allowed)) return std::nullopt;
    Number parsed{};
    const auto got = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (got.ec != std::errc() || got.ptr != text.data() + text.size()) return std::nullopt;
    return parsed;
}

}  // namespace

std::optional<named_instance> parse_instance_query(std::string_view query) {
    std::optional<pid_type> pid;
    std::optional<double> create_time;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = pair.substr(0, equals);
        const std::string_view value = pair.substr(equals + 1);
        if (key == "pid") {
            if (pid) return std::nullopt;
            pid = plain_number<pid_type>(value, false);
            if (!pid) return std::nullopt;
        } else if (key == "create_time") {
            if (create_time) return std::nullopt;
            create_time = plain_number<double>(value, true);
            if (!create_time || !std::isfinite(*create_time)) return std::nullopt;
        }
    }
    if (!pid || !create_time) return std::nullopt;
    return named_instance{*pid, *create_time};
}

const platform::process_entry* listed_instance(const std::vector<platform::process_entry>& entries,
                                               const named_instance& named) {
    const auto found =
        std::ranges::lower_bound(entries, named.pid, {}, &platform::process_entry::pid);
    if (found == entries.end() || found->pid != named.pid) return nullptr;
    if (!same_start(named.create_time, start_time_of(*found))) return nullptr;
    return &*found;
}

}  // namespace corvane::safety
