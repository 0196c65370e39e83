// The health probe measures afresh on every call; nothing is cached between calls.
#include "health.hpp"

#include <thread>

#include "config.hpp"
#include "envelopes.hpp"
#include "json/writer.hpp"
#include "platform/system.hpp"

namespace corvane {
namespace {

// Share of time all CPUs together were busy over `interval`, 0 to 100; blocks for it.
double cpu_percent_over(std::chrono::milliseconds interval) {
    const platform::cpu_counters before = platform::read_cpu_counters();
    std::this_thread::sleep_for(interval);
    const platform::cpu_counters after = platform::read_cpu_counters();
    const auto total = after.total - before.total;
    if (total == 0) return 0.0;
    return 100.0 * static_cast<double>(after.busy - before.busy) / static_cast<double>(total);
}

}  // namespace

http::response health(const http::request& /*request*/) {
    const double cpu = cpu_percent_over(std::chrono::milliseconds(100));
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
