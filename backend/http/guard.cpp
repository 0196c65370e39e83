// Host and Origin checks, compared whole and without regard to letter case.
#include "http/guard.hpp"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <string>

namespace corvane::http {
namespace {

bool same_text(std::string_view a, std::string_view b) {
    return std::ranges::equal(
        a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

bool is_own_authority(std::string_view value, std::string_view prefix, unsigned short port) {
    const std::string suffix = std::to_string(port);
    for (std::string_view host : {"127.0.0.1:", "localhost:"}) {
        const std::string expected = std::string(prefix) + std::string(host) + suffix;
        if (same_text(value, expected)) return true;
    }
    return false;
}

// The page and its files, which a browser loads as a document, style, script or image; every
// other path answers JSON, which only the page's own fetch() calls read.
bool is_page_path(std::string_view path) {
    return path == "/" || path.starts_with("/assets/");
}

bool names_another_site(std::string_view fetch_site) {
    return same_text(fetch_site, "cross-site") || same_text(fetch_site, "same-site");
}

// A JSON route is read only by the page's own fetch() calls ("empty"); the page and its files
// load as a document, style, script or image, but never inside another page's frame or plugin.
bool is_allowed_destination(std::string_view path, std::string_view dest) {
    if (!is_page_path(path)) return same_text(dest, "empty");
    return !std::ranges::any_of(
        std::initializer_list<std::string_view>{"object", "embed", "iframe", "frame",
                                                "fencedframe"},
        [&](std::string_view embedding) { return same_text(dest, embedding); });
}

// A header sent more than once, or once with a comma-separated list, which stands for the same
// (RFC 9110, 5.3): none of these ever holds a comma, so a list is two answers to one question.
bool sent_twice(const std::vector<std::string_view>& values) {
    return values.size() > 1 || (values.size() == 1 && values.front().contains(','));
}

}  // namespace

std::optional<unsigned> refused_status(const request_origin& who, unsigned short port) {
    if (who.host.size() != 1 || !is_own_authority(who.host.front(), "", port)) return 421;
    // RFC 9112 lets the target's authority stand for the Host; both must name us.
    if (who.target_origin && !is_own_authority(*who.target_origin, "http://", port)) return 421;
    if (sent_twice(who.origin) || sent_twice(who.fetch_site) || sent_twice(who.fetch_mode) ||
        sent_twice(who.fetch_dest)) {
        return 403;
    }
    if (!who.origin.empty() && !is_own_authority(who.origin.front(), "http://", port)) return 403;
    if (!who.fetch_site.empty() && names_another_site(who.fetch_site.front())) return 403;
    if (!who.fetch_dest.empty() && !is_allowed_destination(who.path, who.fetch_dest.front())) {
        return 403;
    }
    if (who.verb != method::post || who.fetch_site.empty()) return std::nullopt;
    const std::string_view site = who.fetch_site.front();
    if (!same_text(site, "same-origin") && !same_text(site, "none")) return 403;
    return std::nullopt;
}

}  // namespace corvane::http
