// The log's console sink: records queue for a writer thread of its own, so a console that
// stalls (text selected in it, output paused, a pipe nobody drains) never holds up the request
// thread that logs.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace corvane::log {

// Queues one whole record for the console; returns at once. Beyond a bounded backlog records
// are counted instead of queued, and the console is told how many it missed.
void console_post(std::string record);

// Makes `stream` the console (null: none), after the previous one has shown its backlog.
void console_use(std::FILE* stream);

// Waits until the backlog is shown or `limit` has passed.
void console_drain(std::chrono::milliseconds limit);

}  // namespace corvane::log
