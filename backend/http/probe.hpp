// Asks whatever holds a loopback port whether it is Corvane, through its own health route.
#pragma once

#include <chrono>
#include <string_view>

namespace corvane::http {

// True when GET /health on address:port answers, within `limit`, with 200 and the health
// probe's body: `ok` true and a `version` text. Anything else (no answer, another program's
// answer, a timeout) is false.
bool corvane_answers(std::string_view address, unsigned short port,
                     std::chrono::milliseconds limit);

}  // namespace corvane::http
