// Serving index.html and assets, with every name checked before it touches the file system.
#include "files.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <span>
#include <string>
#include <vector>

#include "http/router.hpp"
#include "paths.hpp"
#include "platform/files.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// default-src 'none' blocks every kind of load that has no directive of its own here, and
// script-src 'self' also blocks inline scripts. base-uri, form-action and frame-ancestors do not
// fall back to default-src, so they have to be named.
constexpr std::string_view PAGE_POLICY =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; font-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

// Decodes exactly once, so "%252e" becomes "%2e" and stays that way, and a plus sign is left
// alone. A malformed escape fails the whole name instead of being passed through.
std::optional<std::string> percent_decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text: in "a%4" the sign is at 1, and 1 + 2 reaches the
        // size 3, so the name is refused.
        if (i + 2 >= text.size()) return std::nullopt;
        const auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        const int high = hex(text[i + 1]);
        const int low = hex(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // "%2F" gives 2 * 16 + 15 = 47, a slash. Any byte value can come out here, which is why
        // the checks on segments run on the decoded text.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// Windows treats these names as devices in any letter case and even with an extension, so only the
// part before the first dot is compared, in capitals: "nul.txt" is matched as NUL.
bool is_device_name(std::string_view segment) {
    std::string base(segment.substr(0, segment.find('.')));
    std::ranges::transform(base, base.begin(), [](unsigned char c) { return std::toupper(c); });
    constexpr std::array<std::string_view, 6> plain = {"CON", "PRN",    "AUX",
                                                       "NUL", "CONIN$", "CONOUT$"};
    if (std::ranges::find(plain, base) != plain.end()) return true;
    // The exact length lets names such as "COM10" or "common" through, and makes sure that base[3]
    // exists before it is read.
    return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
           base[3] >= '0' && base[3] <= '9';
}

bool is_safe_segment(std::string_view segment) {
    if (segment.empty() || segment == "." || segment == "..") return false;
    // Windows drops dots and blanks at the end of a name, so "app.js." would open the same file as
    // "app.js" and one file would have several names.
    if (segment.back() == '.' || segment.back() == ' ') return false;
    // On Windows a backslash separates folders and a colon marks a drive or an alternate stream,
    // so either could make one segment mean more than a plain name. Bytes from 0x80 up pass, which
    // lets UTF-8 names through.
    const bool bad_char = std::ranges::any_of(
        segment, [](unsigned char c) { return c < 0x20 || c == 0x7F || c == '\\' || c == ':'; });
    return !bad_char && !is_device_name(segment);
}

// Reads the file that `segments` names below `folder`; a name that reaches no regular file
// there is a missing file, which the router answers through the app-wide error handler.
http::response file_response(const fs::path& folder, std::span<const std::string> segments) {
    // `segments` must not be empty, because its last element chooses the content type below. index
    // passes one name, and asset_segments returns at least one when it succeeds.
    std::optional<std::string> body = platform::read_file_below(folder, segments);
    if (!body) throw http::status_failure{404};
    return {.status = 200,
            .content_type = std::string(content_type_for(path_from_utf8(segments.back()))),
            .body = std::move(*body),
            .headers = {{"Cache-Control", "no-cache"},
                        {"Content-Security-Policy", std::string(PAGE_POLICY)},
                        {"X-Frame-Options", "DENY"},
                        {"Referrer-Policy", "same-origin"}}};
}

}  // namespace

std::optional<std::vector<std::string>> asset_segments(std::string_view filename) {
    // Decoding comes before splitting, so "%2F" separates segments like a plain slash and "%2e%2e"
    // is refused as "..". Splitting first would let an encoded slash hide inside a segment that
    // had already been checked.
    const auto decoded = percent_decoded(filename);
    if (!decoded) return std::nullopt;
    std::vector<std::string> segments;
    std::string_view rest = *decoded;
    for (;;) {
        const std::size_t slash = rest.find('/');
        // Without a further slash `slash` is npos and the segment is all that is left. An empty
        // name, a leading or trailing slash and "a//b" each produce an empty segment, which is
        // refused.
        const std::string_view segment = rest.substr(0, slash);
        if (!is_safe_segment(segment)) return std::nullopt;
        segments.emplace_back(segment);
        if (slash == std::string_view::npos) return segments;
        rest.remove_prefix(slash + 1);
    }
}

// Only the last extension counts, in any letter case: "app.min.JS" is looked up as ".js". The
// returned view points at a string literal, so it outlives the call.
std::string_view content_type_for(const fs::path& file) {
    std::string extension = utf8_path(file.extension());
    std::ranges::transform(extension, extension.begin(),
                           [](unsigned char c) { return std::tolower(c); });
    constexpr std::array<std::pair<std::string_view, std::string_view>, 15> types = {{
        {".html", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    const auto found =
        std::ranges::find(types, extension, &std::pair<std::string_view, std::string_view>::first);
    return found == types.end() ? "application/octet-stream" : found->second;
}

http::response index(const fs::path& frontend_dir) {
    const std::string page[] = {"index.html"};
    return file_response(frontend_dir, page);
}

http::response frontend_asset(const fs::path& frontend_dir, std::string_view filename) {
    const auto segments = asset_segments(filename);
    // A refused name is answered like a missing file, so the client cannot tell the two apart.
    if (!segments) throw http::status_failure{404};
    return file_response(frontend_dir / "assets", *segments);
}

}  // namespace corvane
