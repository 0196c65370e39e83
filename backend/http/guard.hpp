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
    std::vector<std::string_view> host;
    std::vector<std::string_view> origin;
    std::vector<std::string_view> fetch_site;       // Sec-Fetch-Site
    std::optional<std::string_view> target_origin;  // "http://host:port" of an absolute form
};

// 421 for a Host other than 127.0.0.1:<port> or localhost:<port> (DNS rebinding), and for an
// absolute-form target naming anything but http://127.0.0.1:<port> or its localhost; on POST,
// 403 for a foreign Origin or a cross-site Sec-Fetch-Site (a page posting to us). Nothing
// when the request may proceed.
std::optional<unsigned> refused_status(const request_origin& who, unsigned short port);

}  // namespace corvane::http
