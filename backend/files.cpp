// Serving index.html and assets, with every name checked before it touches the file system.
#include "files.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>

#include "paths.hpp"
#include "server.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view PAGE_POLICY =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; font-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

std::optional<std::string> percent_decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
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
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

bool is_device_name(std::string_view segment) {
    std::string base(segment.substr(0, segment.find('.')));
    std::ranges::transform(base, base.begin(), [](unsigned char c) { return std::toupper(c); });
    constexpr std::array<std::string_view, 6> plain = {"CON", "PRN",    "AUX",
                                                       "NUL", "CONIN$", "CONOUT$"};
    if (std::ranges::find(plain, base) != plain.end()) return true;
    return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
           base[3] >= '0' && base[3] <= '9';
}

bool is_safe_segment(std::string_view segment) {
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (segment.back() == '.' || segment.back() == ' ') return false;
    const bool bad_char = std::ranges::any_of(
        segment, [](unsigned char c) { return c < 0x20 || c == 0x7F || c == '\\' || c == ':'; });
    return !bad_char && !is_device_name(segment);
}

// Segment-wise containment: /assetsx is not inside /assets.
bool is_inside(const fs::path& file, const fs::path& folder) {
    auto f = file.begin();
    for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
        if (f == file.end() || *f != *d) return false;
    }
    return f != file.end();
}

http::response file_response(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return server::_handle_unexpected(http::status_failure{404});
    std::string body{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return {.status = 200,
            .content_type = std::string(content_type_for(file)),
            .body = std::move(body),
            .headers = {{"Cache-Control", "no-cache"},
                        {"Content-Security-Policy", std::string(PAGE_POLICY)},
                        {"X-Frame-Options", "DENY"},
                        {"Referrer-Policy", "same-origin"}}};
}

}  // namespace

std::optional<fs::path> resolve_asset(const fs::path& assets_dir, std::string_view filename) {
    const auto decoded = percent_decoded(filename);
    if (!decoded) return std::nullopt;
    fs::path relative;
    std::string_view rest = *decoded;
    for (;;) {
        const std::size_t slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        if (!is_safe_segment(segment)) return std::nullopt;
        relative /= path_from_utf8(segment);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    std::error_code ec;
    const fs::path folder = fs::canonical(assets_dir, ec);
    if (ec) return std::nullopt;
    const fs::path file = fs::canonical(folder / relative, ec);
    if (ec || !is_inside(file, folder) || !fs::is_regular_file(file, ec)) return std::nullopt;
    return file;
}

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
    const fs::path page = frontend_dir / "index.html";
    std::error_code ec;
    if (!fs::is_regular_file(page, ec))
        return server::_handle_unexpected(http::status_failure{404});
    return file_response(page);
}

http::response frontend_asset(const fs::path& frontend_dir, std::string_view filename) {
    const auto file = resolve_asset(frontend_dir / "assets", filename);
    if (!file) return server::_handle_unexpected(http::status_failure{404});
    return file_response(*file);
}

}  // namespace corvane
