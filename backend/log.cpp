// The logger: "2026-12-20 21:16:17,123 INFO message", the same line on both sinks.
#include "log.hpp"

#include <cxxabi.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>

#include "console_sink.hpp"
#include "platform/system.hpp"
#include "text/visible_marks.hpp"

namespace corvane::log {
namespace {

// Turns a level, a message and an optional argument into one timestamped line for a file and a
// console. The public writers drop what lies below the threshold before formatting it, then meet
// in the two-string emit, which works on the shared sinks under their lock. Until open or
// use_sinks has set a file, a record goes to the console alone.
constexpr level THRESHOLD = level::info;

struct sinks {
    // Guards the file pointer and also the calls that switch or feed the console, so a change of
    // sinks cannot fall between the two halves of one record.
    std::mutex lock;
    std::FILE* file = nullptr;
};

// Built on first use, which the language makes thread-safe, so even a record written during static
// initialization finds it ready.
sinks& current() {
    static sinks instance;
    return instance;
}

std::string_view level_name(level lvl) {
    switch (lvl) {
        case level::debug: return "DEBUG";
        case level::info: return "INFO";
        case level::warning: return "WARNING";
        case level::error: return "ERROR";
    }
    return "ERROR";
}

std::string timestamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The remainder within the second: 1700000000123 ms gives 123.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    const std::tm local = platform::local_time(seconds);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d,%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    return text;
}

std::string format_line(level lvl, std::string_view message, std::string_view argument) {
    std::string line = timestamp();
    line += ' ';
    line += level_name(lvl);
    line += ' ';
    // Names, titles and paths in a record are another program's choice: a line break would
    // forge a record of its own, a direction override would reverse the text around it.
    std::string filled(message);
    // Plain text replacement, not printf: only the first "%s" is filled, and percent signs
    // elsewhere or inside the argument stay as they are.
    if (const std::size_t slot = filled.find("%s"); slot != std::string::npos) {
        filled.replace(slot, 2, argument);
    }
    // Marks are applied after filling, so they cover the argument too, and before the newline,
    // which has to stay a real one.
    line += text::with_visible_marks(filled);
    line += '\n';
    return line;
}

// The whole record goes out in one call per sink under one lock, so lines never interleave
// and both sinks keep one order.
void emit(const std::string& record, const std::string& console_text) {
    auto& s = current();
    const std::lock_guard guard(s.lock);
    if (s.file != nullptr) {
        std::fwrite(record.data(), 1, record.size(), s.file);
        // Empties the C buffer after each record, so a process that ends abruptly does not take
        // the record with it.
        std::fflush(s.file);
    }
    console_post(console_text);
}

void emit(level lvl, const std::string& record) {
    if (lvl < THRESHOLD) return;
    emit(record, record);
}

std::string demangled(const char* mangled) {
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence free as the deleter. When it fails,
    // the mangled name is used instead.
    const std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

}  // namespace

std::error_code open(const std::filesystem::path& file) {
    std::FILE* opened = platform::open_for_append(file);
    // A failed open leaves the previous sinks in place.
    if (opened == nullptr) return {errno, std::generic_category()};
    use_sinks(opened, stderr);
    return {};
}

void use_sinks(std::FILE* file, std::FILE* console) {
    auto& s = current();
    const std::lock_guard guard(s.lock);
    // The previous file is only let go of here, not closed.
    s.file = file;
    console_use(console);
}

// Waits without the sinks' lock.
void drain_console(std::chrono::milliseconds limit) {
    console_drain(limit);
}

void tell_user(level lvl, std::string_view text) {
    if (lvl < THRESHOLD) return;
    // The text goes in as the argument, so a "%s" of its own is kept literally.
    emit(format_line(lvl, "%s", text), text::with_visible_marks(text) + '\n');
}

void write(level lvl, std::string_view message, std::string_view argument) {
    if (lvl < THRESHOLD) return;
    emit(lvl, format_line(lvl, message, argument));
}

void write_failure(level lvl, std::string_view message, std::string_view argument,
                   std::string_view failure_kind, std::string_view failure_text) {
    if (lvl < THRESHOLD) return;
    // format_line has already ended the first line, so the kind begins the second. Both travel as
    // one string and no other record can come between them.
    std::string record = format_line(lvl, message, argument);
    record += text::with_visible_marks(failure_kind);
    record += ": ";
    record += text::with_visible_marks(failure_text);
    record += '\n';
    emit(lvl, record);
}

void write_exception(level lvl, std::string_view message, std::string_view argument,
                     const std::exception_ptr& failure) {
    // Rethrowing is how the type behind an exception_ptr is reached, so `failure` must not be
    // null.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        write_failure(lvl, message, argument, demangled(typeid(e).name()), e.what());
    } catch (...) {
        write_failure(lvl, message, argument, "unknown exception", "no description");
    }
}

}  // namespace corvane::log
