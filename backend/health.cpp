// The health probe measures afresh on every call; nothing is cached between calls.
#include "health.hpp"

#include "config.hpp"
#include "envelopes.hpp"
#include "json/writer.hpp"
#include "platform/system.hpp"

namespace corvane {

http::response health(const http::request& /*request*/) {
    const double cpu = platform::system_cpu_percent(std::chrono::milliseconds(100));
    const double mem = platform::memory_used_percent();
    std::string body = "{\"ok\":true,\"cpu\":";
    json::write_number(body, cpu);
    body += ",\"mem\":";
    json::write_number(body, mem);
    body += ",\"version\":";
    json::write_string(body, APP_VERSION);
    body += '}';
    return json_response(200, std::move(body));
}

}  // namespace corvane
