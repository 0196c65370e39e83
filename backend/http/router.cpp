// Route matching: exact paths and prefix routes, 404 and 405 for the misses.
#include "http/router.hpp"

#include <string>

namespace corvane::http {
namespace {

// Walks the route table in order and runs the first handler whose path and verb both fit. Routes
// that fit by path alone leave their verb in a list, which tells a 405 from a 404 once the table
// is exhausted. Misses and handler exceptions alike become responses through on_failure.
bool matches(const route& r, std::string_view path) {
    return r.prefix ? path.starts_with(r.path) : path == r.path;
}

std::string_view method_name(method verb) {
    switch (verb) {
        case method::get: return "GET";
        case method::post: return "POST";
        case method::other: return "";
    }
    return "";
}

}  // namespace

std::string_view status_text(unsigned status) {
    switch (status) {
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 421: return "Misdirected Request";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        default: return "Error";
    }
}

response dispatch(const std::vector<route>& routes, const request& req,
                  const failure_handler& on_failure) {
    std::string allowed;
    for (const route& r : routes) {
        if (!matches(r, req.path)) continue;
        // Table order decides between overlapping routes: to be reached, an exact path must stand
        // before a prefix that covers it for the same verb.
        if (r.verb == req.verb) {
            try {
                return r.serve(req);
            } catch (const status_failure& refusal) {
                // Caught ahead of the catch-all so that its status stays readable instead of
                // travelling as an opaque exception_ptr.
                return on_failure(refusal);
            } catch (...) {
                return on_failure(std::current_exception());
            }
        }
        if (!allowed.empty()) allowed += ", ";
        allowed += method_name(r.verb);
    }
    if (allowed.empty()) return on_failure(status_failure{404});
    response answer = on_failure(status_failure{405});
    answer.headers.emplace_back("Allow", std::move(allowed));
    return answer;
}

}  // namespace corvane::http
