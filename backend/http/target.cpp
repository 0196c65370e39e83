// Splitting the request target into the authority it names and the path the router matches.
#include "http/target.hpp"

#include <algorithm>

namespace corvane::http {
namespace {

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) (RFC 3986, 3.1)
bool is_scheme(std::string_view text) {
    const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto rest = [&](char c) {
        return alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    };
    return !text.empty() && alpha(text.front()) && std::ranges::all_of(text.substr(1), rest);
}

std::string_view without_query(std::string_view target) {
    return target.substr(0, target.find('?'));
}

}  // namespace

request_target split_target(std::string_view target) {
    const std::size_t scheme_end = target.find("://");
    if (target.starts_with('/') || scheme_end == std::string_view::npos ||
        !is_scheme(target.substr(0, scheme_end))) {
        return {.origin = std::nullopt, .path = without_query(target)};
    }
    const std::size_t path_start = target.find_first_of("/?", scheme_end + 3);
    const std::string_view origin = target.substr(0, path_start);
    const std::string_view path =
        path_start == std::string_view::npos ? "" : without_query(target.substr(path_start));
    return {.origin = origin, .path = path.empty() ? "/" : path};
}

}  // namespace corvane::http
