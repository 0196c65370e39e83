// Asks whatever listens on a loopback port whether it is Corvane, through its health route,
// reading a bounded number of bytes within one deadline whatever the other side does.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

namespace corvane::http {

// What GET /health got.
enum class health_answer {
    corvane,          // 200 with the health probe's body: `ok` true and a `version` text
    another_account,  // 403 with Corvane's refusal of a client of another account
    other,            // anything else: another program's answer, too long, cut, or none in time
};

struct probe_result {
    health_answer answer = health_answer::other;
    std::size_t bytes_read = 0;  // never more than the limit it was given
};

// The most a probe reads, and the time it takes at most, connect to last byte.
inline constexpr std::size_t PROBE_BYTE_LIMIT = 16 * 1024;
inline constexpr std::chrono::milliseconds PROBE_TIME_LIMIT{3000};

// GET /health on address:port, reading at most `byte_limit` bytes, all within `time_limit`: an
// answer longer than that (a 100 MB body), slower (a byte every 0.2 s) or never finished (a
// server that never closes) is `other`. Its memory is the limit's buffer, allocated once.
probe_result probe_health(std::string_view address, unsigned short port,
                          std::chrono::milliseconds time_limit = PROBE_TIME_LIMIT,
                          std::size_t byte_limit = PROBE_BYTE_LIMIT);

}  // namespace corvane::http
