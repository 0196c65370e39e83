// The loopback guard: only our own page, reached by our own name, may talk to the service.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "http/message.hpp"

namespace corvane::http {

// The headers that say who is asking and by which name; each list holds every value sent.
struct request_origin {
    method verb = method::get;
    std::string_view path;  // the target's path, still percent-encoded
    std::vector<std::string_view> host;
    std::vector<std::string_view> origin;
    std::vector<std::string_view> fetch_site;       // Sec-Fetch-Site
    std::vector<std::string_view> fetch_mode;       // Sec-Fetch-Mode
    std::vector<std::string_view> fetch_dest;       // Sec-Fetch-Dest
    std::optional<std::string_view> target_origin;  // "http://host:port" of an absolute form
};

// 421 for a Host other than 127.0.0.1:<port> or localhost:<port> (DNS rebinding), and for an
// absolute-form target naming anything but http://127.0.0.1:<port> or its localhost. 403 for
// a foreign Origin, a Sec-Fetch-Site of another site (cross-site, same-site), a JSON route
// loaded as anything but a script's own request (Sec-Fetch-Dest other than empty: an
// <object>, <img>, <script> or <iframe> that a page points at us), the page or its files
// loaded into a frame or plugin (object, embed, iframe, frame, fencedframe), any of these
// headers or Sec-Fetch-Mode sent twice or as a list in one, and on POST a Sec-Fetch-Site other than
// same-origin or none. Nothing when the request may proceed; requests without these headers (curl,
// scripts) are judged by Host alone.
std::optional<unsigned> refused_status(const request_origin& who, unsigned short port);

}  // namespace corvane::http
