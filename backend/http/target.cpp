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

// The path and query of an origin-form target ("/health?x=1").
request_target origin_form(std::string_view target) {
    const std::size_t question = target.find('?');
    return {.origin = std::nullopt,
            .path = target.substr(0, question),
            .query = question == std::string_view::npos ? "" : target.substr(question + 1)};
}

}  // namespace

request_target split_target(std::string_view target) {
    const std::size_t scheme_end = target.find("://");
    if (target.starts_with('/') || scheme_end == std::string_view::npos ||
        !is_scheme(target.substr(0, scheme_end))) {
        return origin_form(target);
    }
    const std::size_t path_start = target.find_first_of("/?", scheme_end + 3);
    request_target split =
        origin_form(path_start == std::string_view::npos ? "" : target.substr(path_start));
    split.origin = target.substr(0, path_start);
    if (split.path.empty()) split.path = "/";
    return split;
}

}  // namespace corvane::http
