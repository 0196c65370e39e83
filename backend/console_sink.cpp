// One writer thread per process drains the console backlog in batches.
#include "console_sink.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/console.hpp"

namespace corvane::log {
namespace {

// Enough for any burst of start-up or failure records; a console stalled for longer than that
// is told the count of what it missed, and the log file keeps every record.
constexpr std::size_t MAX_BACKLOG = 2000;

struct console_state {
    std::mutex lock;
    std::condition_variable changed;
    std::FILE* stream = stderr;
    std::deque<std::string> backlog;
    std::size_t missed = 0;
    bool writing = false;
    bool writer_started = false;
};

// Never destroyed: the writer thread may still be blocked in a write when the process exits.
console_state& state() {
    static auto* instance = new console_state;
    return *instance;
}

bool idle(const console_state& s) {
    return s.backlog.empty() && s.missed == 0 && !s.writing;
}

[[noreturn]] void write_forever() {
    auto& s = state();
    std::unique_lock guard(s.lock);
    for (;;) {
        s.changed.wait(guard, [&] { return !s.backlog.empty() || s.missed > 0; });
        std::vector<std::string> batch(std::make_move_iterator(s.backlog.begin()),
                                       std::make_move_iterator(s.backlog.end()));
        s.backlog.clear();
        if (const std::size_t missed = std::exchange(s.missed, 0); missed > 0) {
            batch.push_back(std::to_string(missed) +
                            " log records were not shown here; the log file has them all\n");
        }
        std::FILE* stream = s.stream;
        s.writing = true;
        guard.unlock();
        for (const auto& record : batch) {
            if (stream != nullptr) platform::write_console(stream, record);
        }
        guard.lock();
        s.writing = false;
        s.changed.notify_all();
    }
}

}  // namespace

void console_post(std::string record) {
    auto& s = state();
    const std::lock_guard guard(s.lock);
    if (s.stream == nullptr) return;
    if (!s.writer_started) {
        std::thread(write_forever).detach();
        s.writer_started = true;
    }
    if (s.backlog.size() >= MAX_BACKLOG) {
        ++s.missed;
        return;
    }
    s.backlog.push_back(std::move(record));
    s.changed.notify_all();
}

void console_use(std::FILE* stream) {
    auto& s = state();
    std::unique_lock guard(s.lock);
    s.changed.wait(guard, [&] { return idle(s); });
    s.stream = stream;
}

void console_drain(std::chrono::milliseconds limit) {
    auto& s = state();
    std::unique_lock guard(s.lock);
    s.changed.wait_for(guard, limit, [&] { return idle(s); });
}

}  // namespace corvane::log
